#pragma once

#include <string>
#include <string_view>

namespace gridarena {

/// What one line of the server's log (its standard error) tells, read with the server's own
/// words (log_words.hpp). The runner acts on the lines about a bot that could not enter the
/// match; the other kinds let a reader tell every line the server writes from one it does not.
enum class ServerLogKind {
    Seed,            // "Seed: 12"
    BotNamed,        // "Bot named a_1 owned by a_1, ID: 0": bot
    SpawnPositions,  // "Spawn positions:", the list of "ID X Y" that follows is Other
    TurnHeader,      // " Turn 12" (the turn section opens with two empty lines): detail "12"
    Spawning,        // "Spawning bot a_1 for player a": bot
    SendFailed,      // "Runner could not send data to a_1": bot
    DiedDuringInit,  // "Player a_1 died during init": bot
    UnreadableClass, // "Error in reading bot_class_id from player a_1": bot
    InitFailed,      // "Bot initialization failed", after one of the three above
    InvalidClass,    // "Invalid bot class : 7, spawning failed": detail "7"
    IntersectsWall,  // "SERVER ERROR : Failed to instantiate bot object - intersects wall "
    TakingTurn,      // "Bot a_1 is taking is turn": bot
    NoAnswer,        // "Error in reading response from player a_1": bot
    InvalidAnswer,   // "Invalid turn response - code 1", about the bot taking its turn
    Moved,           // "Bot a_1 moved to 3, 4": bot
    MoveRefused,     // "Bot a_1 failed to move: blocked by wall": bot, detail the reason
    Shot,            // "Bot a_1 shot at 3, 4": bot
    ShotRefused,     // "Bot a_1 failed to shoot: cooldown": bot, detail the reason
    Pinged,          // "Bot a_1 pinged at 3, 4 with value 2": bot
    PingRefused,     // "Bot a_1 tried to ping outside map at 90, 4": bot, detail "outside the map"
                     // (or "value too high")
    Died,            // "Bot a_1 died": bot
    NotAcknowledged, // "Could not send data to observer", "Could not send scores to runner"
    SetupFailed,     // "Could not load map", "Invalid player name format", ...: Fatal follows
    Fatal,           // "FATAL ERROR: ..." and "Error: 1": the server stops
    Other,
};

struct ServerLogLine {
    ServerLogKind kind = ServerLogKind::Other;
    std::string bot;    // the runner name the line is about, when it names one
    std::string detail; // the class number of InvalidClass, the turn of TurnHeader, a reason
};

[[nodiscard]] ServerLogLine classify_server_log_line(std::string_view line);

} // namespace gridarena
