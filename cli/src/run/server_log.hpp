#pragma once

#include <string>
#include <string_view>

namespace gridarena {

/// The lines of the server's log (its standard error) that the runner acts on. Their words are
/// the server's own; this is the one place the runner names them.
enum class ServerLogKind {
    Spawning,        // "Spawning bot a_1 for player a": bot
    TurnHeader,      // " Turn 12" (the turn section opens with two empty lines)
    SendFailed,      // "Runner could not send data to a_1": bot
    DiedDuringInit,  // "Player a_1 died during init": bot
    UnreadableClass, // "Error in reading bot_class_id from player a_1": bot
    InvalidClass,    // "Invalid bot class : 7, spawning failed": detail "7"
    IntersectsWall,  // "SERVER ERROR : Failed to instantiate bot object - intersects wall "
    Fatal,           // "FATAL ERROR: ..." and "Error: 1": the server stops
    Other,
};

struct ServerLogLine {
    ServerLogKind kind = ServerLogKind::Other;
    std::string bot;    // the runner name the line is about, when it names one
    std::string detail; // the class number of InvalidClass, the turn of TurnHeader
};

[[nodiscard]] ServerLogLine classify_server_log_line(std::string_view line);

} // namespace gridarena
