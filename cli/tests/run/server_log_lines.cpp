// Prints what the runner's reader makes of each line of a server log, as one JSON object a
// line: the text, the turn whose section holds it, its kind, the bot it is about and whether it
// tells of a failure. The agreement test holds the viewer's and the test double's readings of
// the same log to it.
//
//     server_log_lines SERVER_LOG

#include "run/server_log.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace {

using gridarena::ServerLogKind;

const char* kind_name(ServerLogKind kind) {
    switch (kind) {
    case ServerLogKind::Seed:
        return "Seed";
    case ServerLogKind::BotNamed:
        return "BotNamed";
    case ServerLogKind::SpawnPositions:
        return "SpawnPositions";
    case ServerLogKind::TurnHeader:
        return "TurnHeader";
    case ServerLogKind::Spawning:
        return "Spawning";
    case ServerLogKind::SendFailed:
        return "SendFailed";
    case ServerLogKind::DiedDuringInit:
        return "DiedDuringInit";
    case ServerLogKind::UnreadableClass:
        return "UnreadableClass";
    case ServerLogKind::InitFailed:
        return "InitFailed";
    case ServerLogKind::InvalidClass:
        return "InvalidClass";
    case ServerLogKind::IntersectsWall:
        return "IntersectsWall";
    case ServerLogKind::TakingTurn:
        return "TakingTurn";
    case ServerLogKind::NoAnswer:
        return "NoAnswer";
    case ServerLogKind::InvalidAnswer:
        return "InvalidAnswer";
    case ServerLogKind::Moved:
        return "Moved";
    case ServerLogKind::MoveRefused:
        return "MoveRefused";
    case ServerLogKind::Shot:
        return "Shot";
    case ServerLogKind::ShotRefused:
        return "ShotRefused";
    case ServerLogKind::Pinged:
        return "Pinged";
    case ServerLogKind::PingRefused:
        return "PingRefused";
    case ServerLogKind::Died:
        return "Died";
    case ServerLogKind::NotAcknowledged:
        return "NotAcknowledged";
    case ServerLogKind::SetupFailed:
        return "SetupFailed";
    case ServerLogKind::Fatal:
        return "Fatal";
    case ServerLogKind::Other:
        return "Other";
    }
    return "Other";
}

// The lines that tell of something that went wrong: a message or answer that did not come
// through, a bot that could not enter, an order refused, a death, a match that cannot start.
bool tells_a_failure(ServerLogKind kind) {
    switch (kind) {
    case ServerLogKind::SendFailed:
    case ServerLogKind::DiedDuringInit:
    case ServerLogKind::UnreadableClass:
    case ServerLogKind::InitFailed:
    case ServerLogKind::InvalidClass:
    case ServerLogKind::IntersectsWall:
    case ServerLogKind::NoAnswer:
    case ServerLogKind::InvalidAnswer:
    case ServerLogKind::MoveRefused:
    case ServerLogKind::ShotRefused:
    case ServerLogKind::PingRefused:
    case ServerLogKind::Died:
    case ServerLogKind::NotAcknowledged:
    case ServerLogKind::SetupFailed:
    case ServerLogKind::Fatal:
        return true;
    default:
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: server_log_lines SERVER_LOG\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "server_log_lines: cannot read %s\n", argv[1]);
        return 1;
    }
    std::optional<std::string> turn;
    std::string acting; // the bot taking its turn, which a failed answer's line does not name
    for (std::string text; std::getline(in, text);) {
        const auto line = gridarena::classify_server_log_line(text);
        if (line.kind == ServerLogKind::TurnHeader) {
            turn = line.detail;
            acting.clear();
        } else if (line.kind == ServerLogKind::TakingTurn) {
            acting = line.bot;
        }
        std::string bot = line.bot;
        if (line.kind == ServerLogKind::InvalidAnswer) {
            bot = acting;
        }
        const auto optional = [](const std::string& s) {
            return s.empty() ? nlohmann::json() : nlohmann::json(s);
        };
        std::cout << nlohmann::json{{"text", text},
                                    {"turn",
                                     turn ? nlohmann::json(std::stoll(*turn)) : nlohmann::json()},
                                    {"kind", kind_name(line.kind)},
                                    {"bot", optional(bot)},
                                    {"failure", tells_a_failure(line.kind)}}
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    }
    return 0;
}
