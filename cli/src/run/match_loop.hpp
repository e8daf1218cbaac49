#pragma once

#include "common/signals.hpp"
#include "run/fork_script.hpp"
#include "run/in_process_server.hpp"
#include "run/match_spec.hpp"
#include "run/outcome.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

class Sandbox;
struct CgroupSupport;

/// How a match is played beyond what the match itself says.
struct RunSettings {
    /// The server program the match is played through; none: the engine inside this process.
    std::optional<std::filesystem::path> server;
    /// How the engine inside this process is set up (a test stands one in).
    EngineStart engine = start_game_engine;
    std::filesystem::path out_dir; // created and filled by the caller's writer
    std::int32_t seed = 0;
    bool progress = false;             // draw a progress bar on standard error
    BlockedSignals* signals = nullptr; // SIGCHLD, SIGINT, SIGTERM, SIGHUP, blocked by the caller
    /// How long the server program may send nothing while no bot is thinking before the match
    /// is failed; nullopt: forever. The engine inside this process cannot fall silent: it plays
    /// on as soon as it has its reply.
    std::optional<std::chrono::milliseconds> server_silence = std::chrono::seconds(60);
    /// Called with every observer frame line as it arrives (the live viewer).
    std::function<void(std::string_view)> on_frame;
    /// When set, every bot is started in it.
    const Sandbox* sandbox = nullptr;
    /// Without the sandbox: where each bot gets a control group for its share of the CPU.
    const CgroupSupport* cgroups = nullptr;
    /// When set, the match is a fork played from this recording: bots it keeps recorded get
    /// no process.
    const ForkScript* fork = nullptr;
};

/// Plays one match: starts the bots and the server (its program, or the engine in this process
/// fed the same bytes), waits on all their streams in one loop that does what the exchange
/// (`Router`) and the lifecycle (`MatchControl`) ask, and writes the output folder (replay,
/// logs, exchanges, results). Returns after every child process has been reaped.
[[nodiscard]] MatchOutcome play_match(const MatchSpec& match_spec, const RunSettings& settings);

/// CPU seconds each sandboxed bot of the match may use; none when a time limit is off.
[[nodiscard]] std::optional<std::uint64_t> sandbox_cpu_seconds(const MatchSpec& match_spec);

/// A bot as the sandbox would start it: its name and the command run inside.
struct SandboxedBotPlan {
    std::string name;
    std::vector<std::string> command;
};

/// Prepares every bot of the match for the sandbox as the match would, starting nothing; the
/// first bot that cannot be sandboxed is an error, in the words a run would use.
[[nodiscard]] std::expected<std::vector<SandboxedBotPlan>, std::string>
plan_sandboxed_bots(const MatchSpec& match_spec, const Sandbox& sandbox, std::int32_t seed);

} // namespace gridarena
