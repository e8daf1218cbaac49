/*
 * Sorts a line of the server's log by its fixed opening words and pulls out the bot name or detail
 * that follows them. The tests run from top to bottom and the first match returns; a line that
 * fits none comes back as Other with both strings empty. No state is kept between calls, so each
 * line is judged alone.
 */
#include "run/server_log.hpp"

namespace gridarena {

namespace {

// The rest of a line after `prefix`, when it starts with it.
bool after(std::string_view line, std::string_view prefix, std::string_view& rest) {
    if (!line.starts_with(prefix)) {
        return false;
    }
    rest = line.substr(prefix.size());
    return true;
}

} // namespace

ServerLogLine classify_server_log_line(std::string_view line) {
    using K = ServerLogKind;
    std::string_view rest;
    if (after(line, "Spawning bot ", rest)) {
        // Without a space find gives npos, and substr then takes the whole rest as the name.
        return {K::Spawning, std::string(rest.substr(0, rest.find(' '))), {}};
    }
    if (after(line, " Turn ", rest)) {
        return {K::TurnHeader, {}, std::string(rest)};
    }
    if (after(line, "Runner could not send data to ", rest)) {
        return {K::SendFailed, std::string(rest), {}};
    }
    if (after(line, "Player ", rest) && rest.ends_with(" died during init")) {
        // 17 is the length of " died during init", so "a_1 died during init" leaves "a_1".
        return {K::DiedDuringInit, std::string(rest.substr(0, rest.size() - 17)), {}};
    }
    if (after(line, "Error in reading bot_class_id from player ", rest)) {
        return {K::UnreadableClass, std::string(rest), {}};
    }
    if (after(line, "Invalid bot class : ", rest)) {
        return {K::InvalidClass, {}, std::string(rest.substr(0, rest.find(',')))};
    }
    if (line.starts_with("SERVER ERROR : Failed to instantiate bot object - intersects wall")) {
        return {K::IntersectsWall, {}, {}};
    }
    if (line.starts_with("FATAL ERROR") || line.starts_with("Error: ")) {
        return {K::Fatal, {}, {}};
    }
    return {};
}

} // namespace gridarena
