#include "run/run_commands.hpp"

#include "common/fail.hpp"
#include "common/gzip.hpp"
#include "common/own_program.hpp"
#include "common/process.hpp"
#include "common/shell_words.hpp"
#include "common/signals.hpp"
#include "run/fork_plan.hpp"
#include "run/match_loop.hpp"
#include "run/match_spec.hpp"
#include "run/replay_bot.hpp"
#include "run/results.hpp"
#include "run/run_output.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/sandbox_check.hpp"
#include "view/export_html.hpp"
#include "view/live.hpp"
#include "view/run_folder.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

struct RunFlags {
    std::string match_file;
    std::string map;
    std::optional<std::int64_t> turns;
    std::optional<std::int64_t> seed;
    std::string out;
    std::optional<int> turn_ms;
    std::optional<int> init_ms;
    bool no_timeout = false;
    std::optional<std::string> memory_mb;
    std::vector<std::string> players;
    std::optional<std::string> server;
    bool live = false;
    int live_port = 0;
    bool sandbox = false;
    bool trust_bots = false;
    bool dry_run = false;
    bool page = false;
    bool compress = false;
    std::string keep = "all";
    int live_delay_ms = 100;
    int server_timeout_s = 60;
    std::string from; // a recorded run to fork
    std::string at;
    std::optional<int> repeat;
    std::optional<std::int64_t> seed_from;
};

struct ReplayFlags {
    std::string run_dir;
    std::string bot;
    std::optional<std::uint32_t> until;
    std::vector<std::string> command;
};

// The recorded run's match, to be played again from its recording: its map, turns, seed and
// players, with the flags' limits and players on top.
std::expected<MatchSpec, MatchError> fork_source(const RunFlags& flags) {
    for (const auto& [given, what] : {std::pair{!flags.match_file.empty(), "a match file"},
                                      {!flags.map.empty(), "--map"},
                                      {flags.turns.has_value(), "--turns"},
                                      {flags.seed.has_value(), "--seed"}}) {
        if (given) {
            return std::unexpected(MatchError{
                "--from", "",
                fmt::format("plays the recorded match again: {} cannot be given with it", what)});
        }
    }
    if (flags.at.empty()) {
        return std::unexpected(MatchError{"--from", "", "needs --at, the turn to fork at"});
    }
    const fs::path run = fs::absolute(flags.from).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(run, ec)) {
        return std::unexpected(MatchError{"--from", "", run.string() + " is not a folder"});
    }
    if (!fs::exists(run / "match.json", ec)) {
        return std::unexpected(MatchError{
            "--from", "",
            fmt::format("{} holds no match.json: it is not a run's folder", run.string())});
    }
    auto match_spec = load_match_file(run / "match.json");
    if (!match_spec) {
        return std::unexpected(match_spec.error());
    }
    // A player the recorded run kept recorded stays so, unless a flag gives it a program.
    match_spec->fork = ForkEntry{
        run, 0, {}, match_spec->fork ? match_spec->fork->recorded : std::vector<std::string>{}, {}};
    return match_spec;
}

// A --player of a fork: a player of the recorded match, given a program or "recorded".
std::expected<void, MatchError> fork_player(MatchSpec& match_spec, const std::string& value,
                                            const fs::path& cwd) {
    auto flag = parse_player_flag(value, cwd);
    if (!flag) {
        return std::unexpected(flag.error());
    }
    const auto existing =
        std::ranges::find(match_spec.players, flag->player.name, &PlayerEntry::name);
    if (existing == match_spec.players.end()) {
        std::vector<std::string> names;
        names.reserve(match_spec.players.size());
        for (const auto& p : match_spec.players) {
            names.push_back(p.name);
        }
        return std::unexpected(
            MatchError{"--player " + value, "name",
                       fmt::format("no player {} in the recorded match (players: {})",
                                   flag->player.name, fmt::join(names, ", "))});
    }
    if (flag->bots_given && flag->player.bots != existing->bots) {
        return std::unexpected(
            MatchError{"--player " + value, "bots",
                       fmt::format("a fork keeps the recorded match's {} bot(s) of {}",
                                   existing->bots, existing->name)});
    }
    auto& fork = *match_spec.fork;
    const std::string name = flag->player.name;
    std::erase(fork.recorded, name);
    std::erase(fork.replaced, name);
    if (flag->player.command == std::vector<std::string>{"recorded"}) {
        fork.recorded.push_back(name);
        return {};
    }
    fork.replaced.push_back(name);
    override_player(match_spec, std::move(*flag));
    return {};
}

std::expected<MatchSpec, MatchError> resolve_match(const RunFlags& flags) {
    MatchSpec match_spec;
    if (!flags.from.empty()) {
        auto source = fork_source(flags);
        if (!source) {
            return std::unexpected(source.error());
        }
        match_spec = std::move(*source);
    } else if (!flags.at.empty()) {
        return std::unexpected(MatchError{"--at", "", "is the turn of a fork: give --from RUN"});
    } else if (!flags.match_file.empty()) {
        auto loaded = load_match_file(flags.match_file);
        if (!loaded) {
            return std::unexpected(loaded.error());
        }
        match_spec = std::move(*loaded);
    }
    const fs::path cwd = fs::current_path();
    if (!flags.map.empty()) {
        match_spec.map = fs::absolute(flags.map).lexically_normal();
    }
    if (flags.turns) {
        if (*flags.turns < 0 || *flags.turns > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected(MatchError{"--turns", "", "must be between 0 and 2147483647"});
        }
        match_spec.turns = static_cast<std::uint32_t>(*flags.turns);
    }
    if (flags.seed) {
        if (*flags.seed < std::numeric_limits<std::int32_t>::min() ||
            *flags.seed > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected(MatchError{"--seed", "", "must fit in 32 bits (signed)"});
        }
        match_spec.seed = static_cast<std::int32_t>(*flags.seed);
    }
    for (auto [value, target, name] :
         {std::tuple{flags.turn_ms, &match_spec.limits.turn_ms, "--turn-ms"},
          std::tuple{flags.init_ms, &match_spec.limits.init_ms, "--init-ms"}}) {
        if (value) {
            if (*value < 1) {
                return std::unexpected(MatchError{name, "", "must be at least 1"});
            }
            *target = value;
        }
    }
    if (flags.memory_mb) {
        if (*flags.memory_mb == "none") {
            match_spec.limits.memory_mb.reset();
        } else {
            std::uint64_t mb = 0;
            const auto& text = *flags.memory_mb;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mb);
            if (ec != std::errc{} || end != text.data() + text.size() || mb < 16 ||
                mb > (1U << 20)) {
                return std::unexpected(MatchError{
                    "--memory-mb", "",
                    fmt::format("must be a number from 16 to 1048576 or none, not \"{}\"", text)});
            }
            match_spec.limits.memory_mb = mb;
        }
    }
    if (flags.sandbox) {
        match_spec.sandbox = true;
    }
    if (flags.no_timeout) {
        match_spec.limits.turn_ms.reset();
        match_spec.limits.init_ms.reset();
    }
    for (const auto& value : flags.players) {
        if (match_spec.fork) {
            if (auto ok = fork_player(match_spec, value, cwd); !ok) {
                return std::unexpected(ok.error());
            }
            continue;
        }
        auto player = parse_player_flag(value, cwd);
        if (!player) {
            return std::unexpected(player.error());
        }
        override_player(match_spec, std::move(*player));
    }
    if (auto ok = validate_match(match_spec); !ok) {
        return std::unexpected(ok.error());
    }
    return match_spec;
}

// Draws from 0 to 2147483647, so a drawn seed is never negative, although --seed accepts negative
// ones.
std::int32_t draw_seed() {
    std::random_device device;
    std::uniform_int_distribution<std::int32_t> pick(0, std::numeric_limits<std::int32_t>::max());
    return pick(device);
}

// What a run writes into its folder; a folder that holds any of them is not used.
constexpr std::array<std::string_view, 8> run_files = {
    "match.json", "results.json", "replay.jsonl", "replay.jsonl.gz",
    "server.log", "bots",         "replay.html",  "map.txt"};

// Makes the folder's "bots" folder, which claims it: two runs never share a folder.
std::expected<void, std::string> claim_folder(const fs::path& out, mode_t mode) {
    for (const auto name : run_files) {
        std::error_code ec;
        // A symbolic link counts as what it is, not as what it points to.
        if (fs::symlink_status(out / name, ec).type() != fs::file_type::not_found) {
            if (name == "results.json" || name == "replay.jsonl") {
                return std::unexpected(fmt::format(
                    "--out: {} already holds a run; choose another folder", out.string()));
            }
            return std::unexpected(
                fmt::format("--out: {} already holds {}, which the run would overwrite; choose "
                            "another folder",
                            out.string(), name));
        }
    }
    if (::mkdir((out / "bots").c_str(), mode) != 0) {
        if (errno == EEXIST) {
            return std::unexpected(
                fmt::format("--out: {} already holds a run; choose another folder", out.string()));
        }
        return std::unexpected(fmt::format("--out: cannot create {}: {}", (out / "bots").string(),
                                           std::strerror(errno)));
    }
    return {};
}

// The folder given with --out: made when missing, refused when it holds a run's files.
// Whether it was made here is returned, so that a match that never starts can take it away.
std::expected<bool, std::string> use_out_dir(const fs::path& out, mode_t mode) {
    std::error_code ec;
    if (!out.parent_path().empty()) {
        fs::create_directories(out.parent_path(), ec);
        if (ec) {
            return std::unexpected(
                fmt::format("--out: cannot create {}: {}", out.string(), ec.message()));
        }
    }
    bool created = true;
    if (::mkdir(out.c_str(), mode) != 0) {
        if (errno != EEXIST) {
            return std::unexpected(
                fmt::format("--out: cannot create {}: {}", out.string(), std::strerror(errno)));
        }
        if (!fs::is_directory(out, ec)) {
            return std::unexpected(fmt::format("--out: {} is not a folder", out.string()));
        }
        created = false;
    }
    if (auto claimed = claim_folder(out, mode); !claimed) {
        if (created) {
            fs::remove(out, ec);
        }
        return std::unexpected(claimed.error());
    }
    return created;
}

// runs/<date>-<time>-<seed>, or the first of -2, -3, ... that no other run has taken. The
// name is taken by creating the folder, so runs started at the same moment never share one.
std::expected<fs::path, std::string> make_default_out_dir(std::int32_t seed, mode_t mode) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const fs::path base = fs::path("runs") / fmt::format("{}-{}", stamp, seed);
    std::error_code ec;
    fs::create_directories("runs", ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot create runs: {}", ec.message()));
    }
    for (int n = 1;; ++n) {
        fs::path candidate = n == 1 ? base : fs::path(base.string() + fmt::format("-{}", n));
        if (::mkdir(candidate.c_str(), mode) == 0) {
            if (::mkdir((candidate / "bots").c_str(), mode) != 0) {
                return std::unexpected(fmt::format(
                    "cannot create {}: {}", (candidate / "bots").string(), std::strerror(errno)));
            }
            return candidate;
        }
        if (errno != EEXIST) {
            return std::unexpected(
                fmt::format("cannot create {}: {}", candidate.string(), std::strerror(errno)));
        }
    }
}

// The server has no way to tell its version; the engine inside gridarena and the server built
// and installed beside it are of gridarena's. Any other is named by its path only.
PlayedWith played_with(const std::optional<fs::path>& server) {
    if (!server) {
        return {GRIDARENA_VERSION, GRIDARENA_VERSION, std::nullopt};
    }
    std::error_code ec;
    const bool own_server = fs::equivalent(*server, own_directory() / "arena-server", ec);
    return {GRIDARENA_VERSION,
            own_server ? std::optional<std::string>(GRIDARENA_VERSION) : std::nullopt, server};
}

// The first error in writing the file, if any.
std::optional<std::string> write_text(const fs::path& path, std::string_view text) {
    OutputErrors errors;
    {
        OutputFile out(path, &errors);
        out.write(text);
    }
    return errors.first;
}

// Room for results.json whatever happens to the disk: enough for every bot's counts and reason
// (the log tails and last messages are left out when the whole file does not fit).
std::uint64_t results_reserve_bytes(const MatchSpec& match_spec) {
    std::uint64_t bots = 0;
    for (const auto& player : match_spec.players) {
        bots += static_cast<std::uint64_t>(player.bots);
    }
    return (16 + bots) << 10;
}

// results.json, said in full where the disk takes it, else without the bots' log tails and
// last messages; either way it says whether the run's output is complete, and if not, why.
std::optional<std::string> commit_results(ReservedFile& room, json results,
                                          const MatchOutcome& outcome) {
    const bool output_failed = outcome.end == MatchOutcome::End::OutputFailed;
    results["output"] = {{"complete", !output_failed},
                         {"problem", output_failed ? json(outcome.problem) : json()}};
    // Text that is not UTF-8 (a bot's log may hold any bytes) is written with replacement
    // characters rather than not at all.
    auto dump = [](const json& value) {
        return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    };
    auto whole = room.commit(dump(results));
    if (whole) {
        return std::nullopt;
    }
    for (auto& player : results["players"]) {
        for (auto& bot : player["bots"]) {
            bot["last_message"] = nullptr;
            bot["log_tail"] = nullptr;
        }
    }
    results["output"] = {
        {"complete", false},
        {"problem", fmt::format("{}; results.json holds no log tails or last messages",
                                output_failed ? outcome.problem : whole.error())}};
    if (auto shorter = room.commit(dump(results)); !shorter) {
        return shorter.error();
    }
    return whole.error();
}

// replay.html: the viewer with the whole run inside, one file that opens from disk. Made by the
// match's own process, so that a tournament playing many matches at once never builds them one
// after another; a page that cannot be made costs the page, not the match.
void write_replay_page(const fs::path& out) {
    auto files = find_run_files(out);
    if (!files) {
        fmt::print(stderr, "gridarena: replay.html: {}\n", files.error());
        return;
    }
    auto html = build_export_html(*files);
    if (!html) {
        fmt::print(stderr, "gridarena: replay.html: {}\n", html.error());
        return;
    }
    OutputErrors errors;
    {
        OutputFile page(out / "replay.html", &errors);
        page.write(*html);
    }
    if (errors.first) {
        fmt::print(stderr, "gridarena: {}\n", *errors.first);
    }
}

// replay.jsonl and the transcripts of a finished run, compressed in place: each written whole
// beside and renamed before the plain one goes, so the folder always holds one or the other.
void compress_run(const fs::path& out) {
    std::vector<fs::path> files{out / "replay.jsonl"};
    std::error_code ec;
    for (fs::directory_iterator entry(out / "bots", ec), end; !ec && entry != end;
         entry.increment(ec)) {
        if (entry->path().extension() == ".io" &&
            entry->symlink_status(ec).type() == fs::file_type::regular) {
            files.push_back(entry->path());
        }
    }
    for (const auto& file : files) {
        if (auto packed = gzip_file(file, file.string() + ".gz", 1); !packed) {
            fmt::print(stderr, "gridarena: {}\n", packed.error());
            continue;
        }
        fs::remove(file, ec);
    }
}

// A run kept for its results alone: match.json and results.json, nothing a viewer would show.
void keep_results_only(const fs::path& out) {
    std::error_code ec;
    for (const std::string_view name : run_files) {
        if (name != "match.json" && name != "results.json") {
            fs::remove_all(out / name, ec);
        }
    }
}

// What the sandbox will hold each bot of this match to, and the commands it would run; starts
// nothing.
void print_dry_run(const MatchSpec& match_spec, const Sandbox& sandbox, std::int32_t seed) {
    // Planning comes before any printing, so a bot that cannot be planned gives an error alone and
    // not half a report.
    auto plans = plan_sandboxed_bots(match_spec, sandbox, seed);
    if (!plans) {
        fail(2, plans.error());
    }
    fmt::print("Sandbox of this machine:\n");
    print_sandbox_report(sandbox);
    const auto& limits = match_spec.limits;
    const auto cpu = sandbox_cpu_seconds(match_spec);
    fmt::print("This match ({}, {} turns), for each bot:\n", match_spec.map.string(),
               match_spec.turns);
    fmt::print("  memory          {}\n",
               limits.memory_mb ? fmt::format("{} MiB", *limits.memory_mb) : "not limited");
    fmt::print("  CPU time        {}\n",
               cpu ? fmt::format("{} s", *cpu)
                   : std::string("not limited (the match has no turn or init time limit)"));
    fmt::print("Bots, as the sandbox would start them:\n");
    for (const auto& plan : *plans) {
        fmt::print("  {:<15} {}\n", plan.name, fmt::join(plan.command, " "));
    }
    fmt::print("Dry run: nothing was started.\n");
    std::fflush(stdout);
}

// The match the flags and the match file describe, with the seed it will be played with and,
// for a fork, the recording it is played from.
struct ResolvedMatch {
    MatchSpec spec;
    std::int32_t seed;
    std::optional<ForkPlan> fork;
};

ResolvedMatch match_or_fail(const RunFlags& flags) {
    if (flags.repeat || flags.seed_from) {
        fail(2, "--repeat and --seed-from: the game draws nothing at random once it is set up "
                "(the seed only orders the bots and their spawn points), so a fork played again "
                "from the same turn with the same programs is the same game; fork with other "
                "programs (--player) instead");
    }
    auto resolved = resolve_match(flags);
    if (!resolved) {
        fail(2, resolved.error().message());
    }
    const std::int32_t seed = resolved->seed.value_or(draw_seed());
    std::optional<ForkPlan> fork;
    if (resolved->fork) {
        // A match file that holds a fork entry plays that fork again.
        const std::string at = flags.from.empty() ? std::to_string(resolved->fork->at) : flags.at;
        auto planned = plan_fork(*resolved, at, flags.server.has_value());
        if (!planned) {
            fail(2, planned.error());
        }
        fork = std::move(*planned);
        if (!flags.from.empty()) {
            fork->from_text = flags.from;
        }
    }
    return {std::move(*resolved), seed, std::move(fork)};
}

// The server program --server names; none: the engine inside gridarena plays the match.
std::optional<fs::path> server_or_fail(const std::optional<std::string>& flag) {
    if (!flag) {
        return std::nullopt;
    }
    fs::path server = fs::absolute(*flag);
    if (auto found = find_program(server.string(), fs::current_path()); !found) {
        fail(2, fmt::format("--server: cannot be started: {}", found.error()));
    }
    return server;
}

// The sandbox, when the match asks for one. Asked for and not available is the end: bots are
// never run unsandboxed instead.
std::optional<Sandbox> sandbox_or_fail(const RunFlags& flags, const MatchSpec& match_spec) {
    if (flags.dry_run && !match_spec.sandbox) {
        fail(2, "--dry-run shows what the sandbox would enforce: use it with --sandbox (or "
                "\"sandbox\": true in the match file)");
    }
    if (!match_spec.sandbox) {
        return std::nullopt;
    }
    auto prepared = Sandbox::prepare();
    if (!prepared) {
        fail(2, fmt::format("--sandbox: {}", prepared.error()));
    }
    return std::move(*prepared);
}

// Sandboxed, the run folder must be out of every bot's sight (the default one is runs/ from
// here); not, the bots must be trusted (as root) or warned of.
void bots_risk_or_fail(const RunFlags& flags, const MatchSpec& match_spec, bool sandboxed) {
    if (sandboxed) {
        const fs::path target =
            flags.out.empty() ? fs::current_path() / "runs" : fs::path(flags.out);
        for (const auto& player : match_spec.players) {
            const auto visible =
                player.folder ? player.folder : program_folder(player.command, player.base_dir);
            if (auto problem = visible ? within_bots_reach(target, *visible,
                                                           "player " + player.name + "'s bots")
                                       : std::nullopt) {
                fail(2, fmt::format("--out: the run folder {}", *problem));
            }
        }
        return;
    }
    const auto risk = unsandboxed_risk(
        flags.trust_bots || (match_spec.sandbox_written && !match_spec.sandbox), "match");
    if (risk.refusal) {
        fail(2, *risk.refusal);
    }
    if (risk.warning) {
        fmt::print(stderr, "gridarena: {}\n", *risk.warning);
    }
}

// The output folder of a run, and what a match that never started leaves of it.
struct RunFolder {
    fs::path path;
    bool created = true;                      // made by this run, not only claimed
    std::optional<ReservedFile> results_room; // kept from the start for results.json

    // Takes back what this run made in the folder.
    void take_back() const {
        std::error_code ec;
        if (created) {
            fs::remove_all(path, ec);
        } else {
            fs::remove(path / "match.json", ec);
            fs::remove_all(path / "bots", ec);
        }
    }
};

// The folder --out names (made when missing), else a new one under runs/; it holds the match
// as it will be played when this returns.
RunFolder folder_or_fail(const RunFlags& flags, const MatchSpec& match_spec, std::int32_t seed,
                         const std::optional<fs::path>& server, bool sandboxed) {
    RunFolder folder;
    // Bots that run as another user do not even get to see what the folder holds.
    const mode_t mode = sandboxed && ::geteuid() == 0 ? 0700 : 0755;
    if (flags.out.empty()) {
        auto made = make_default_out_dir(seed, mode);
        if (!made) {
            fail(1, made.error());
        }
        folder.path = *made;
    } else {
        auto used = use_out_dir(flags.out, mode);
        if (!used) {
            fail(2, used.error());
        }
        folder.path = flags.out;
        folder.created = *used;
    }
    if (auto failed = write_text(folder.path / "match.json",
                                 match_file_text(match_spec, seed, played_with(server)))) {
        folder.take_back();
        fail(1, *failed);
    }
    // The results have their room on the disk before any bot can fill it.
    auto room =
        ReservedFile::reserve(folder.path / "results.json", results_reserve_bytes(match_spec));
    if (!room) {
        folder.take_back();
        fail(1, room.error());
    }
    folder.results_room.emplace(std::move(*room));
    return folder;
}

// The live viewer of the match, once a page has opened it.
std::unique_ptr<LiveServer> live_viewer_or_fail(const RunFlags& flags, const RunFolder& folder,
                                                BlockedSignals& signals) {
    auto live = start_live_server(LiveOptions{"127.0.0.1", flags.live_port, folder.path,
                                              std::chrono::milliseconds(flags.live_delay_ms),
                                              signals.fd()});
    if (!live) {
        // The reason is printed already; a live match without its viewer is not asked for.
        folder.take_back();
        throw CLI::RuntimeError(2);
    }
    fmt::print("Live viewer: {}\nWaiting for a page to open it (Ctrl-C to stop)\n", live->url());
    std::fflush(stdout);
    if (!live->wait_for_page()) {
        // Taken here, the signal is not delivered again when the mask is restored.
        (void)signals.take();
        live.reset();
        folder.take_back();
        fail(130, "stopped before a page opened the live viewer");
    }
    return live;
}

// Plays the match, with every program it starts gone when it returns.
MatchOutcome play(const RunFlags& flags, const MatchSpec& match_spec, std::int32_t seed,
                  const std::optional<fs::path>& server, const RunFolder& folder,
                  BlockedSignals& signals, const Sandbox* sandbox, LiveServer* live,
                  const ForkPlan* fork) {
    fmt::print("Playing {} for {} turns, seed {}\n", match_spec.map.string(), match_spec.turns,
               seed);
    if (fork) {
        fmt::print("Forked from {} at {}: the turns before are played from the recording\n",
                   fork->from_text, fork->at_text);
    }
    std::fflush(stdout);
    RunSettings settings;
    settings.server = server;
    settings.out_dir = folder.path;
    settings.seed = seed;
    settings.progress = ::isatty(STDERR_FILENO) == 1;
    settings.signals = &signals;
    settings.sandbox = sandbox;
    // Outside the sandbox, a bot's share of the CPU is its group's, where one can be made.
    std::optional<CgroupSupport> cgroups;
    if (!sandbox && match_spec.limits.cpus) {
        cgroups = find_cgroups();
        remove_stale_groups(*cgroups);
        if (cgroups->cpu_share) {
            settings.cgroups = &*cgroups;
        }
    }
    settings.fork = fork ? &fork->script : nullptr;
    if (sandbox) {
        fmt::print("Sandbox: bubblewrap, bots as {}; limits: {}\n", sandbox->runs_as(),
                   sandbox->limits_description());
    }
    settings.server_silence = flags.server_timeout_s == 0
                                  ? std::nullopt
                                  : std::optional<std::chrono::milliseconds>(
                                        std::chrono::seconds(flags.server_timeout_s));
    if (live) {
        settings.on_frame = [live](std::string_view frame) { live->publish_frame(frame); };
    }
    // Whatever a program of the match left running, even outside its process group, comes
    // back to this process and is gone before the results are written.
    become_subreaper();
    hide_from_children();
    MatchOutcome outcome = play_match(match_spec, settings);
    sweep_descendants();
    return outcome;
}

// The table of how the programs of a fork came to its turn, and the same for results.json.
json print_catch_up(const MatchSpec& match_spec, const ForkPlan& plan,
                    const MatchOutcome& outcome) {
    const auto& fork = *match_spec.fork;
    json bots = json::object();
    if (fork.at > 0 && !outcome.catch_up.empty()) {
        fmt::print("Catch-up to turn {}: the programs' answers to the recorded messages\n",
                   fork.at);
    }
    for (const auto& [name, c] : outcome.catch_up) {
        json first;
        if (c.first_turn) {
            first = json{{"turn", *c.first_turn}, {"what", c.first_what}};
        }
        bots[name] =
            json{{"messages", c.messages}, {"differ", c.differ}, {"first_difference", first}};
        if (fork.at == 0) {
            continue;
        }
        if (c.first_turn) {
            fmt::print("  {:<15} first differs in turn {} ({}); {} of {} answers differ\n", name,
                       *c.first_turn, c.first_what, c.differ, c.messages);
        } else {
            fmt::print("  {:<15} every answer as recorded ({})\n", name, c.messages);
        }
    }
    json replaced = json::object();
    for (const auto& name : fork.replaced) {
        const auto player = std::ranges::find(match_spec.players, name, &PlayerEntry::name);
        replaced[name] = player->command;
    }
    for (const auto& name : fork.recorded) {
        replaced[name] = "recorded";
    }
    return json{{"from", fork.from.string()},
                {"at", fork.at},
                {"at_text", plan.at_text},
                {"replaced", replaced},
                {"catch_up", bots}};
}

// The results table, then results.json; the first error in writing it, if any.
std::optional<std::string> write_results(const MatchSpec& match_spec, std::int32_t seed,
                                         const MatchOutcome& outcome, RunFolder& folder,
                                         const Sandbox* sandbox, const ForkPlan* fork) {
    const bool completed = outcome.end == MatchOutcome::End::Completed;
    // The table comes first: whatever happens to the files, the user sees the result.
    fmt::print("\n{}\n", results_table(outcome.players));
    const json fork_results = fork ? print_catch_up(match_spec, *fork, outcome) : json();
    std::fflush(stdout);
    auto results =
        results_json(seed, match_spec.turns, match_spec.map.string(), completed, outcome.players,
                     AnswerLimits{match_spec.limits.init_ms, match_spec.limits.turn_ms});
    if (fork) {
        results["fork"] = fork_results;
    }
    if (sandbox) {
        results["sandbox"] = {{"bubblewrap", sandbox->bwrap().string()},
                              {"runs_as", sandbox->runs_as()},
                              {"limits", sandbox->limits_description()}};
    }
    return commit_results(*folder.results_room, std::move(results), outcome);
}

// After a completed match the live viewer serves its run until Ctrl-C.
void serve_finished_run(LiveServer& live, BlockedSignals& signals) {
    fmt::print("The live viewer keeps serving this run at {}; press Ctrl-C to stop.\n", live.url());
    std::fflush(stdout);
    // Ctrl-C here is the normal end. The same descriptor brings SIGCHLD and SIGPIPE, which a
    // bot's straggling process or a page closed while it downloads a file can still raise;
    // they are taken and dropped.
    live.serve_until_interrupted([&signals] {
        return std::ranges::any_of(signals.take(), [](int sig) {
            return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        });
    });
}

void run_match_command(const RunFlags& flags) {
    if (flags.keep != "all" && flags.keep != "failures" && flags.keep != "results") {
        fail(2, fmt::format("--keep: must be all, failures or results, not \"{}\"", flags.keep));
    }
    if (flags.live && (flags.compress || flags.keep != "all")) {
        fail(2, fmt::format("{}: not with --live, whose viewer goes on showing the files",
                            flags.compress ? "--compress" : "--keep"));
    }
    const auto [match_spec, seed, fork] = match_or_fail(flags);
    const std::optional<fs::path> server = server_or_fail(flags.server);
    const std::optional<Sandbox> sandbox = sandbox_or_fail(flags, match_spec);
    if (flags.dry_run) {
        print_dry_run(match_spec, *sandbox, seed);
        return;
    }
    bots_risk_or_fail(flags, match_spec, sandbox.has_value());
    RunFolder folder = folder_or_fail(flags, match_spec, seed, server, sandbox.has_value());
    // Blocked before any thread or child exists, so that every one of them inherits the mask.
    BlockedSignals signals{SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    std::unique_ptr<LiveServer> live =
        flags.live ? live_viewer_or_fail(flags, folder, signals) : nullptr;
    const Sandbox* sandboxed = sandbox ? &*sandbox : nullptr;

    const ForkPlan* forked = fork ? &*fork : nullptr;
    const MatchOutcome outcome =
        play(flags, match_spec, seed, server, folder, signals, sandboxed, live.get(), forked);
    if (outcome.end == MatchOutcome::End::BotStartFailed ||
        outcome.end == MatchOutcome::End::RecordingMismatch) {
        if (live) {
            live->finish();
        }
        folder.take_back();
        fail(2, outcome.problem);
    }
    const auto results_failed = write_results(match_spec, seed, outcome, folder, sandboxed, forked);
    // A match in which every bot did well may keep its results alone.
    const bool faulty = outcome.end != MatchOutcome::End::Completed ||
                        std::ranges::any_of(outcome.players, [](const auto& p) {
                            return std::ranges::any_of(
                                p.bots, [](const auto& b) { return b.status != BotStatus::Ok; });
                        });
    const bool keep_files =
        flags.keep == "all" || (flags.keep == "failures" && faulty) || results_failed.has_value();
    if (flags.page && !results_failed && keep_files) {
        write_replay_page(folder.path);
    }
    if (keep_files && flags.compress) {
        compress_run(folder.path);
    }
    if (!keep_files) {
        keep_results_only(folder.path);
    }
    if (live) {
        live->finish();
    }
    fmt::print("Output folder: {}\n", folder.path.string());
    if (!live) {
        fmt::print("Watch it: {} view {}\n", own_command(),
                   join_shell_words({folder.path.string()}));
    }
    std::fflush(stdout);
    const bool completed = outcome.end == MatchOutcome::End::Completed;
    if (live && completed && !results_failed) {
        serve_finished_run(*live, signals);
        live.reset();
    }
    if (!completed) {
        fmt::print(stderr, "gridarena: {}\n", outcome.problem);
    }
    if (results_failed) {
        fmt::print(stderr, "gridarena: {}\n", *results_failed);
    }
    if (!completed || results_failed) {
        throw CLI::RuntimeError(outcome.end == MatchOutcome::End::Interrupted ? 130 : 1);
    }
}

void replay_command(const ReplayFlags& flags) {
    auto command = flags.command;
    // The separator may reach the positional list; it is not part of the command.
    if (!command.empty() && command.front() == "--") {
        command.erase(command.begin());
    }
    if (command.empty()) {
        fail(2, "replay-bot: no bot program given; name it after --, as in: gridarena "
                "replay-bot RUN BOT -- python3 my_bot.py");
    }
    ReplayRequest request{flags.run_dir, flags.bot, flags.until, command};
    become_subreaper();
    const int status = replay_bot(request);
    sweep_descendants();
    if (status != 0) {
        throw CLI::RuntimeError(status);
    }
}

} // namespace

void register_run_commands(CLI::App& app) {
    auto run_flags = std::make_shared<RunFlags>();
    auto* run = app.add_subcommand("run", "Play a match between player programs");
    // A missing or unreadable match file is reported like every other mistake in it.
    run->add_option("match", run_flags->match_file, "Match file (JSON)");
    run->add_option("--map", run_flags->map, "Map file (overrides the match file)");
    run->add_option("--turns", run_flags->turns, "Number of turns");
    run->add_option("--seed", run_flags->seed, "Random seed (drawn and printed when not given)");
    run->add_option("--out", run_flags->out, "Output folder (default runs/<date>-<time>-<seed>)");
    run->add_option("--turn-ms", run_flags->turn_ms, "Time for each TURN answer, in ms");
    run->add_option("--init-ms", run_flags->init_ms, "Time for each INIT answer, in ms");
    run->add_flag("--no-timeout", run_flags->no_timeout,
                  "Wait for every answer as long as it takes (for debuggers)");
    run->add_option("--memory-mb", run_flags->memory_mb,
                    "Address space of each bot in MiB, or none (sanitizer builds need none)");
    run->add_option("--player", run_flags->players,
                    "NAME[:BOTS]=COMMAND, repeatable; replaces the match file's player NAME (in "
                    "a fork, NAME=recorded keeps the player's recorded answers)")
        ->allow_extra_args(false);
    run->add_option("--server", run_flags->server,
                    "Play through this server program (an arena-server); default: the engine "
                    "inside gridarena");
    run->add_option("--server-timeout", run_flags->server_timeout_s,
                    "With --server: seconds the server may send nothing while no bot is thinking "
                    "before the match fails (default 60, 0: no limit); the engine inside "
                    "gridarena cannot fall silent")
        ->check(CLI::Range(0, 86400));
    run->add_flag("--live", run_flags->live, "Serve the viewer while the match runs");
    run->add_flag("--sandbox", run_flags->sandbox,
                  "Run every bot under bubblewrap, limited per bot (see sandbox-check)");
    run->add_flag("--trust-bots", run_flags->trust_bots,
                  "Run the bots without the sandbox, as you, knowing what they do (needed as "
                  "root)");
    run->add_flag("--dry-run", run_flags->dry_run,
                  "With --sandbox: check the match and its programs, print what the sandbox "
                  "would enforce, start nothing");
    run->add_flag("--page", run_flags->page,
                  "Also write replay.html: the viewer with this match inside, one file that "
                  "opens from disk");
    run->add_flag("--compress", run_flags->compress,
                  "Once the match ends, compress replay.jsonl and the transcripts (gzip); "
                  "view and replay-bot read them as they are");
    run->add_option("--keep", run_flags->keep,
                    "What the finished match keeps: all (default), failures (all only when a "
                    "bot failed, else the results) or results (match.json and results.json)");
    run->add_option("--live-port", run_flags->live_port, "Port of the live viewer (default: any)")
        ->check(CLI::Range(0, 65535));
    run->add_option("--from", run_flags->from,
                    "A run's folder: play its match again from the recording up to --at, then "
                    "on with the programs");
    run->add_option("--at", run_flags->at,
                    "With --from: the first turn the programs play, or death:BOT[:n] or "
                    "capture:PLAYER[:n], each with -N for N turns earlier");
    run->add_option("--repeat", run_flags->repeat, "Not available: see --help of --from")
        ->group("");
    run->add_option("--seed-from", run_flags->seed_from, "Not available")->group("");
    run->add_option("--live-delay", run_flags->live_delay_ms,
                    "With --live: the least time between two turns, in ms (default 100)")
        ->check(CLI::Range(0, 60'000));
    run->callback([run_flags] { reporting_failures([&] { run_match_command(*run_flags); }); });

    auto replay_flags = std::make_shared<ReplayFlags>();
    auto* replay = app.add_subcommand(
        "replay-bot", "Feed a bot program the messages one bot received in a recorded match");
    replay->add_option("run_dir", replay_flags->run_dir, "Output folder of the match")->required();
    replay->add_option("bot", replay_flags->bot, "Bot name, e.g. alice_2")->required();
    replay->add_option("--until", replay_flags->until, "Last turn to replay");
    // Not required of CLI11, whose "command is required" would not say where it goes.
    replay->add_option("command", replay_flags->command,
                       "The bot program and its arguments (after --)");
    replay->callback(
        [replay_flags] { reporting_failures([&] { replay_command(*replay_flags); }); });
}

} // namespace gridarena
