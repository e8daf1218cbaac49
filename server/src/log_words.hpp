#pragma once

#include <string_view>

// The fixed words of the match log, the server's standard error. Every layer writes its lines
// from them, and programs that read the log back (the runner, which acts on the lines about a
// bot that could not enter the match) take them from here. Each line is shown below as its
// words and, in capitals, what is filled in; every line ends with a line feed but for the
// fatal one. Readers can rely on runner names holding no space.

namespace arena::log_words {

// Before the first turn. "Seed: SEED"
inline constexpr std::string_view seed = "Seed: ";
// "Bot named NAME owned by OWNER_NUMBER, ID: ID", one line a bot.
inline constexpr std::string_view bot_named = "Bot named ";
inline constexpr std::string_view owned_by = " owned by ";
inline constexpr std::string_view with_id = ", ID: ";
// "Spawn positions:", then "ID X Y" for each bot.
inline constexpr std::string_view spawn_positions = "Spawn positions:";

// A match that cannot be set up. The line about too few spawn points has no line end; the
// others end the log with "Error: CODE".
inline constexpr std::string_view too_few_spawn_points =
    "FATAL ERROR: There are more bots than spawnpoints.";
inline constexpr std::string_view no_map_file = "No map file specified in games.json, aborting";
inline constexpr std::string_view no_turn_limit = "No turn limit specified in games.json, aborting";
inline constexpr std::string_view map_not_loaded = "Could not load map";
// The name on a line of its own, then this line.
inline constexpr std::string_view bad_player_name = "Invalid player name format";
inline constexpr std::string_view setup_error = "Error: ";

// A turn's section opens with "\n\n Turn TURN\n\n": two empty lines, " Turn TURN", one empty
// line.
inline constexpr std::string_view turn_header = " Turn ";
inline constexpr std::string_view turn_gap = "\n\n";

// A bot entering the map: "Spawning bot NAME for player OWNER", then, if it fails, one of the
// lines below. The first three are followed by "Bot initialization failed".
inline constexpr std::string_view spawning = "Spawning bot ";
inline constexpr std::string_view for_player = " for player ";
// "Runner could not send data to NAME": its INIT, or later its TURN, was not delivered.
inline constexpr std::string_view not_delivered = "Runner could not send data to ";
// "Player NAME died during init"
inline constexpr std::string_view player = "Player ";
inline constexpr std::string_view died_during_init = " died during init";
// "Error in reading bot_class_id from player NAME"
inline constexpr std::string_view no_class_number = "Error in reading bot_class_id from player ";
inline constexpr std::string_view initialization_failed = "Bot initialization failed";
// "Invalid bot class : CLASS, spawning failed"
inline constexpr std::string_view invalid_class = "Invalid bot class : ";
inline constexpr std::string_view spawning_failed = ", spawning failed";
// The trailing space is the server's own.
inline constexpr std::string_view intersects_wall =
    "SERVER ERROR : Failed to instantiate bot object - intersects wall ";

// A bot's turn: "Bot NAME is taking is turn", then the lines of its orders, each "Bot NAME"
// and one of the phrases below. "Bot named" and "Bot initialization failed" also begin with
// "Bot " but name no bot after it.
inline constexpr std::string_view bot = "Bot ";
inline constexpr std::string_view taking_turn = " is taking is turn";
// "Error in reading response from player NAME": the answer was not delivered.
inline constexpr std::string_view no_answer = "Error in reading response from player ";
// "Invalid turn response - code CODE", about the bot taking its turn, which it does not name.
inline constexpr std::string_view invalid_answer = "Invalid turn response - code ";
// " moved to X, Y"; " failed to move: REASON"
inline constexpr std::string_view moved_to = " moved to ";
inline constexpr std::string_view failed_to_move = " failed to move: ";
// " failed to shoot: REASON"; " shot at X, Y"
inline constexpr std::string_view failed_to_shoot = " failed to shoot: ";
inline constexpr std::string_view shot_at = " shot at ";
// " tried to ping with value VALUE which is too high"; " tried to ping outside map at X, Y";
// " pinged at X, Y with value VALUE"
inline constexpr std::string_view ping_value = " tried to ping with value ";
inline constexpr std::string_view too_high = " which is too high";
inline constexpr std::string_view ping_outside = " tried to ping outside map at ";
inline constexpr std::string_view pinged_at = " pinged at ";
inline constexpr std::string_view with_value = " with value ";
// Between the two numbers of a cell.
inline constexpr std::string_view comma = ", ";
// "Bot NAME died", written when the dead bot is taken off the map.
inline constexpr std::string_view died = " died";

// A message the runner did not acknowledge.
inline constexpr std::string_view observer_not_reached = "Could not send data to observer";
inline constexpr std::string_view scores_not_sent = "Could not send scores to runner";

} // namespace arena::log_words
