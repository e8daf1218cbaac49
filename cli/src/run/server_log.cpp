#include "run/server_log.hpp"

#include "log_words.hpp"

#include <array>

namespace gridarena {

namespace {

namespace words = arena::log_words;
using K = ServerLogKind;

// The rest of a line after `prefix`, when it starts with it.
bool after(std::string_view line, std::string_view prefix, std::string_view& rest) {
    if (!line.starts_with(prefix)) {
        return false;
    }
    rest = line.substr(prefix.size());
    return true;
}

std::string first_word(std::string_view text) {
    return std::string(text.substr(0, text.find(' ')));
}

// What follows "Bot NAME" in the lines of a bot's turn and of its death.
struct BotPhrase {
    std::string_view words;
    ServerLogKind kind;
    bool whole;  // the phrase ends the line
    bool reason; // the rest of the line is the reason
    // The reason, for a refusal whose words say it without a reason after them.
    std::string_view fixed_reason = {};
};

constexpr std::array<BotPhrase, 9> bot_phrases = {{
    {words::taking_turn, K::TakingTurn, true, false},
    {words::died, K::Died, true, false},
    {words::moved_to, K::Moved, false, false},
    {words::failed_to_move, K::MoveRefused, false, true},
    {words::shot_at, K::Shot, false, false},
    {words::failed_to_shoot, K::ShotRefused, false, true},
    {words::pinged_at, K::Pinged, false, false},
    {words::ping_value, K::PingRefused, false, false, "value too high"},
    {words::ping_outside, K::PingRefused, false, false, "outside the map"},
}};

ServerLogLine bot_line(std::string_view rest) {
    const std::string name = first_word(rest);
    const std::string_view tail = rest.substr(name.size());
    for (const BotPhrase& phrase : bot_phrases) {
        if (phrase.whole ? tail == phrase.words : tail.starts_with(phrase.words)) {
            return {phrase.kind, name,
                    phrase.reason ? std::string(tail.substr(phrase.words.size()))
                                  : std::string(phrase.fixed_reason)};
        }
    }
    return {};
}

// The words without the spaces that end them: a reader may have trimmed the line.
std::string_view trimmed(std::string_view text) {
    while (text.ends_with(' ')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

ServerLogLine classify_server_log_line(std::string_view line) {
    std::string_view rest;
    // Two lines begin with "Bot " without naming a bot after it.
    if (after(line, words::bot_named, rest)) {
        return {K::BotNamed, first_word(rest), {}};
    }
    if (line == words::initialization_failed) {
        return {K::InitFailed, {}, {}};
    }
    if (after(line, words::bot, rest)) {
        return bot_line(rest);
    }
    if (after(line, words::turn_header, rest)) {
        return {K::TurnHeader, {}, std::string(rest)};
    }
    if (after(line, words::spawning, rest)) {
        return {K::Spawning, first_word(rest), {}};
    }
    if (after(line, words::not_delivered, rest)) {
        return {K::SendFailed, std::string(rest), {}};
    }
    if (after(line, words::player, rest) && rest.ends_with(words::died_during_init)) {
        rest.remove_suffix(words::died_during_init.size());
        return {K::DiedDuringInit, std::string(rest), {}};
    }
    if (after(line, words::no_class_number, rest)) {
        return {K::UnreadableClass, std::string(rest), {}};
    }
    if (after(line, words::invalid_class, rest)) {
        return {
            K::InvalidClass, {}, std::string(rest.substr(0, rest.find(words::spawning_failed)))};
    }
    if (line.starts_with(trimmed(words::intersects_wall))) {
        return {K::IntersectsWall, {}, {}};
    }
    if (after(line, words::no_answer, rest)) {
        return {K::NoAnswer, std::string(rest), {}};
    }
    if (after(line, words::invalid_answer, rest)) {
        return {K::InvalidAnswer, {}, std::string(rest)};
    }
    if (after(line, words::seed, rest)) {
        return {K::Seed, {}, std::string(rest)};
    }
    if (line == words::spawn_positions) {
        return {K::SpawnPositions, {}, {}};
    }
    if (line == words::observer_not_reached || line == words::scores_not_sent) {
        return {K::NotAcknowledged, {}, {}};
    }
    if (line == words::no_map_file || line == words::no_turn_limit ||
        line == words::map_not_loaded || line == words::bad_player_name) {
        return {K::SetupFailed, {}, {}};
    }
    if (line.starts_with(words::too_few_spawn_points) || line.starts_with(words::setup_error)) {
        return {K::Fatal, {}, {}};
    }
    return {};
}

} // namespace gridarena
