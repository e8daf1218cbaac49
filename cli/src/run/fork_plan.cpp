/*
 * Turns a recorded run's folder and an --at text into a ForkPlan, or into an error message for the
 * user. plan_fork drives the work: it checks the versions and the match first, then loads the
 * replay, resolves the fork turn against its frames, and reads every bot's transcript up to that
 * turn. The replay's frame numbering ties the steps together: the same list of lines gives the
 * turns of deaths and captures, the length of the match and the digests the fork is later checked
 * by. Failures travel back as std::unexpected strings, and the first one ends the planning.
 */
#include "run/fork_plan.hpp"

#include "common/gzip.hpp"
#include "run/io_record.hpp"
#include "run/match_loop.hpp"
#include "view/run_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace gridarena {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Far beyond the replay of any match a machine plays, far below all of its memory.
constexpr std::size_t largest_replay = std::size_t{16} << 30;

// Reads the whole file as bytes. `what` ends the error message and tells the user what the file
// was wanted for, as in "run/match.json: missing: not the folder of a run".
std::expected<std::string, std::string> read_file(const fs::path& path, std::string_view what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format(
            "{}: {}: {}", path.string(), errno == ENOENT ? "missing" : std::strerror(errno), what));
    }
    std::stringstream text;
    // For an empty file this insertion sets failbit on `text`, but str() still gives the empty
    // string, so an empty file is a result and not an error.
    text << in.rdbuf();
    return text.str();
}

// Splits at '\n' and leaves the newline out. A newline at the end adds no empty last line, so
// "a\nb\n" and "a\nb" both give two lines, while a blank line in the middle is kept and holds its
// place in the frame numbering.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Takes digits only, and all of the text: from_chars accepts no sign or space for an unsigned
// type, and a rest such as the "x" of "57x" fails the check of `end`. A number beyond 32 bits,
// such as 4294967296, gives none instead of wrapping.
std::optional<std::uint32_t> whole_number(std::string_view text) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return n;
}

// The versions a run's match.json names must be this gridarena's: a fork plays the recording
// through the server again, and another version's server may send other messages.
std::expected<void, std::string> check_versions(const fs::path& file, const json& doc,
                                                bool server_named) {
    const auto versions = doc.find("versions");
    if (versions == doc.end() || !versions->is_object() || !versions->contains("gridarena")) {
        return std::unexpected(
            fmt::format("{}: names no versions: it is not the match.json of a run", file.string()));
    }
    // The const operator[] of a JSON object needs the key to be there, which the contains() above
    // has made sure of.
    const auto& gridarena = (*versions)["gridarena"];
    const std::string recorded = gridarena.is_string() ? gridarena.get<std::string>() : "?";
    // A server version that is absent or not a string becomes the empty text, which passes the
    // comparison below and is dealt with after it.
    const auto server = versions->value("server", json());
    const std::string server_text = server.is_string() ? server.get<std::string>() : "";
    if (recorded != GRIDARENA_VERSION || (!server_text.empty() && server_text != recorded)) {
        return std::unexpected(fmt::format(
            "{}: the run was recorded by gridarena {}{}; this is gridarena {}: a fork plays the "
            "recording again through the server, so it needs the version that recorded it",
            file.string(), recorded,
            server_text.empty() || server_text == recorded
                ? ""
                : fmt::format(" with the server of gridarena {}", server_text),
            GRIDARENA_VERSION));
    }
    // With no server version recorded there is nothing to compare, so the fork goes on only when
    // the user has named the server to play it with.
    if (server_text.empty() && !server_named) {
        const auto program = versions->value("server_program", json());
        return std::unexpected(fmt::format(
            "{}: the run was played by the server {}, not the one of gridarena {}: name it with "
            "--server to fork the run",
            file.string(), program.is_string() ? program.get<std::string>() : "(not named)",
            GRIDARENA_VERSION));
    }
    return {};
}

// A fork of a fork plays the same match: the map, the turns, the seed and the players' bots.
std::expected<void, std::string> check_same_match(const MatchSpec& fork, const MatchSpec& source,
                                                  const fs::path& file) {
    // All differences are gathered before returning, each with the recorded run's value, so the
    // user can put them right in one go.
    std::vector<std::string> differences;
    if (fork.map != source.map) {
        differences.push_back(fmt::format("map {}", source.map.string()));
    }
    if (fork.turns != source.turns) {
        differences.push_back(fmt::format("{} turns", source.turns));
    }
    if (fork.seed != source.seed) {
        // plan_fork refuses a source without a seed before it calls this, so the 0 does not reach
        // the user.
        differences.push_back(fmt::format("seed {}", source.seed.value_or(0)));
    }
    // The lists are compared in order: the same players listed in another order count as another
    // match.
    const auto roster = [](const MatchSpec& m) {
        std::vector<std::string> names;
        names.reserve(m.players.size());
        for (const auto& p : m.players) {
            names.push_back(fmt::format("{}:{}", p.name, p.bots));
        }
        return names;
    };
    if (roster(fork) != roster(source)) {
        differences.push_back(fmt::format("players {}", fmt::join(roster(source), ", ")));
    }
    if (differences.empty()) {
        return {};
    }
    return std::unexpected(fmt::format("{}: the recorded run is of another match ({})",
                                       file.string(), fmt::join(differences, "; ")));
}

// "name:n", "name": the name and the count, when the name is one of `names`.
std::optional<std::pair<std::string, std::uint32_t>>
named_count(std::string_view text, const std::map<std::string, std::vector<std::uint32_t>>& names,
            const std::set<std::string>& known) {
    // Without a usable ":n" the count is 1 and the whole text is the name. "hunter_1:2" gives
    // hunter_1 and 2, but "hunter_1:0" is looked up as a name of its own, since counts start at 1.
    std::uint32_t n = 1;
    std::string name(text);
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        const auto count = whole_number(text.substr(colon + 1));
        if (count && *count >= 1) {
            n = *count;
            name = std::string(text.substr(0, colon));
        }
    }
    if (!known.contains(name) && !names.contains(name)) {
        return std::nullopt;
    }
    return std::pair{name, n};
}

struct ResolvedTurn {
    std::uint32_t turn = 0;
    std::string text;
};

// death:BOT[:n][-N] or capture:PLAYER[:n][-N], against the events of the replay.
std::expected<ResolvedTurn, std::string>
event_turn(std::string_view at, std::string_view form,
           const std::map<std::string, std::vector<std::uint32_t>>& events,
           const std::set<std::string>& known, std::string_view who) {
    // The caller has matched the form with its colon, so the text is long enough to skip both.
    const auto rest = at.substr(form.size() + 1);
    // A name may hold a '-' itself: the whole text is a name first.
    auto named = named_count(rest, events, known);
    std::uint32_t before = 0;
    // For "hunter_1:2-5" the first try fails, as "2-5" is no count and the whole is no known name.
    // Split at the last '-', it gives `before` = 5 and "hunter_1:2", so the second death less five
    // turns.
    if (const auto dash = rest.rfind('-'); !named && dash != std::string_view::npos) {
        if (const auto n = whole_number(rest.substr(dash + 1))) {
            named = named_count(rest.substr(0, dash), events, known);
            before = *n;
        }
    }
    if (!named) {
        return std::unexpected(fmt::format("--at {}: no {} {} in the match (known: {})", at, who,
                                           rest, fmt::join(known, ", ")));
    }
    const auto& [name, n] = *named;
    const auto found = events.find(name);
    const std::size_t count = found == events.end() ? 0 : found->second.size();
    const std::string_view verb = form == "death" ? "died" : "took a zone";
    // As n is at least 1, a name without events ends here too. Past this check `found` is a real
    // entry and n - 1 lies within its list.
    if (count < n) {
        return std::unexpected(
            count == 0 ? fmt::format("--at {}: {} never {} in the recording", at, name, verb)
                       : fmt::format("--at {}: {} {} only {} time{} in the recording (turn{} {})",
                                     at, name, verb, count, count == 1 ? "" : "s",
                                     count == 1 ? "" : "s", fmt::join(found->second, ", ")));
    }
    const std::uint32_t turn = found->second[n - 1];
    // The turns are unsigned, so the subtraction below would wrap to a huge turn without this
    // check.
    if (before > turn) {
        return std::unexpected(
            fmt::format("--at {}: {} turns before turn {} is before the match", at, before, turn));
    }
    const std::string event = fmt::format("{} {}{} (turn {})", name, verb,
                                          n == 1 ? "" : fmt::format(" for the {}. time", n), turn);
    return ResolvedTurn{turn - before,
                        before == 0 ? fmt::format("turn {}, where {}", turn, event)
                                    : fmt::format("turn {}, {} turn{} before {}", turn - before,
                                                  before, before == 1 ? "" : "s", event)};
}

std::expected<ResolvedTurn, std::string> resolve_at(std::string_view at, const MatchSpec& match,
                                                    const std::vector<std::string>& frames) {
    // Deaths are counted by bot and captures by player, so each form gets its own set of names.
    // They let a name with no event be told apart from a name that is not in the match.
    std::set<std::string> bots;
    std::set<std::string> players;
    for (const auto& p : match.players) {
        players.insert(p.name);
        for (auto& name : bot_names(p)) {
            bots.insert(std::move(name));
        }
    }
    if (at.starts_with("death:")) {
        return event_turn(at, "death", deaths_in_replay(frames), bots, "bot");
    }
    if (at.starts_with("capture:")) {
        return event_turn(at, "capture", captures_in_replay(frames), players, "player");
    }
    // A plain turn is not checked against the recording here; plan_fork does that for all three
    // forms.
    if (const auto turn = whole_number(at)) {
        return ResolvedTurn{*turn, fmt::format("turn {}", *turn)};
    }
    return std::unexpected(fmt::format(
        "--at {}: expected a turn, death:BOT[:n] or capture:PLAYER[:n], each with -N for N "
        "turns earlier",
        at));
}

} // namespace

// Compares the names in each frame with those of the frame before. A bot that comes back and goes
// again is entered again, so its turns ascend and the n-th entry is its n-th death.
std::map<std::string, std::vector<std::uint32_t>>
deaths_in_replay(const std::vector<std::string>& frames) {
    std::map<std::string, std::vector<std::uint32_t>> deaths;
    std::set<std::string> before;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // With exceptions off, bad JSON gives a discarded value, which is_object() turns down, so
        // such a line adds no names.
        const auto frame = json::parse(frames[i], nullptr, false);
        std::set<std::string> now;
        if (frame.is_object() && frame.contains("bots") && frame["bots"].is_array()) {
            for (const auto& bot : frame["bots"]) {
                if (bot.is_object() && bot.contains("name") && bot["name"].is_string()) {
                    now.insert(bot["name"].get<std::string>());
                }
            }
        }
        // Frame i is the opening one for i = 0, else that of turn i - 1.
        for (const auto& name : before) {
            if (i > 0 && !now.contains(name)) {
                deaths[name].push_back(static_cast<std::uint32_t>(i - 1));
            }
        }
        before = std::move(now);
    }
    return deaths;
}

// The gain of a turn is the final score less the one before, and a capture is a gain above the
// last gain. Scores of 0, 2, 4 and 9 after turns 0 to 3 give gains of 0, 2, 2 and 5, so captures
// in turns 1 and 3.
std::map<std::string, std::vector<std::uint32_t>>
captures_in_replay(const std::vector<std::string>& frames) {
    std::map<std::string, std::vector<std::uint32_t>> captures;
    std::map<std::string, std::int64_t> score;
    std::map<std::string, std::int64_t> gain;
    // The opening frame ends no turn and is passed over; a player's score and gain start at 0
    // through the maps' operator[].
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto frame = json::parse(frames[i], nullptr, false);
        if (!frame.is_object() || !frame.contains("players") || !frame["players"].is_array()) {
            continue;
        }
        for (const auto& player : frame["players"]) {
            if (!player.is_object() || !player.contains("name") || !player["name"].is_string()) {
                continue;
            }
            const auto name = player["name"].get<std::string>();
            // A player with no score counts as 0. The default is 0LL because its type is the type
            // value() returns, and an int would be too narrow for the 64-bit sums.
            const auto now = player.value("score", json::object()).value("final_score", 0LL);
            const auto gained = now - score[name];
            if (gained > gain[name]) {
                captures[name].push_back(static_cast<std::uint32_t>(i - 1));
            }
            score[name] = now;
            // Stored when the gain falls as well, so a later rise back to an old level counts
            // again: gains of 5, 2 and 5 hold two rises.
            gain[name] = gained;
        }
    }
    return captures;
}

// `match.fork` must be set, as it is dereferenced unchecked. Its `from` and `recorded` are read
// and its `at` and `earlier` are written.
std::expected<ForkPlan, std::string> plan_fork(MatchSpec& match, std::string_view at,
                                               bool server_named) {
    ForkEntry& fork = *match.fork;
    const fs::path& run = fork.from;
    // Passed to the filesystem queries so that a failing one answers false instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(run, ec)) {
        return std::unexpected(fmt::format("{}: not a folder", run.string()));
    }
    const fs::path match_file = run / "match.json";
    auto match_text = read_file(match_file, "not the folder of a run");
    if (!match_text) {
        return std::unexpected(match_text.error());
    }
    const auto doc = json::parse(*match_text, nullptr, false);
    if (!doc.is_object()) {
        return std::unexpected(fmt::format("{}: not valid JSON", match_file.string()));
    }
    if (auto ok = check_versions(match_file, doc, server_named); !ok) {
        return std::unexpected(ok.error());
    }
    auto source = load_match_file(match_file);
    if (!source) {
        return std::unexpected(source.error().message());
    }
    if (!source->seed) {
        return std::unexpected(fmt::format("{}: names no seed", match_file.string()));
    }
    if (auto same = check_same_match(match, *source, match_file); !same) {
        return std::unexpected(same.error());
    }

    // The run's files as the viewer reads them: packed (--compress) or not, every transcript
    // with the map the run wrote once put back, no link below the folder followed.
    const RunFiles files{run, {}, {}, {}, {}};
    const fs::path replay = run / "replay.jsonl";
    // The plain file wins when both exist. When neither does, read_file is taken and reports the
    // plain name as missing.
    const bool replay_packed = !fs::exists(replay, ec) && fs::exists(replay.string() + ".gz", ec);
    auto replay_text = replay_packed ? read_run_file(files, replay.string() + ".gz")
                                     : read_file(replay, "the recorded replay");
    if (replay_text && replay_packed) {
        replay_text = gunzip(*replay_text, largest_replay);
        if (!replay_text) {
            return std::unexpected(fmt::format("{}.gz: {}", replay.string(), replay_text.error()));
        }
    }
    if (!replay_text) {
        return std::unexpected(replay_text.error());
    }
    const auto frames = lines_of(*replay_text);
    auto resolved = resolve_at(at, match, frames);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    // Frame 0 opens the match; frame t + 1 is the end of turn t.
    const std::uint32_t played =
        frames.empty()
            ? 0
            : std::min<std::uint32_t>(static_cast<std::uint32_t>(frames.size() - 1), source->turns);
    // With 101 frames and at least 100 turns in the match, `played` is 100 and turn 99 is the last
    // to fork at. A replay without turns always ends here, so `played - 1` cannot wrap.
    if (resolved->turn >= played) {
        return std::unexpected(
            played == 0
                ? fmt::format("--at {}: {} holds no turn", at, replay.string())
                : fmt::format(
                      "--at {}: past the end of the recorded match, whose turns are 0 to {}", at,
                      played - 1));
    }
    // From here on `match` is changed, and an error in a transcript below leaves it so.
    fork.at = resolved->turn;

    // The stretches of play the recorded run's transcripts hold, below the fork turn.
    const auto& source_fork = source->fork;
    // Rebuilt from the source alone. If the source forked at 40 with 20 as its earlier turn, a
    // fork at 50 gets 20 and 40, one at 30 or at 40 only 20. The source's own turn goes last,
    // which keeps the list ascending.
    fork.earlier.clear();
    if (source_fork) {
        for (const auto turn : source_fork->earlier) {
            if (turn < fork.at) {
                fork.earlier.push_back(turn);
            }
        }
        if (source_fork->at < fork.at) {
            fork.earlier.push_back(source_fork->at);
        }
    }
    // The first stretch always starts at 0, so a source forked at turn 0 must not add a second 0.
    std::vector<std::uint32_t> segments{0};
    for (const auto turn : fork.earlier) {
        if (turn > 0) {
            segments.push_back(turn);
        }
    }

    std::vector<RecordedBot> bots;
    for (const auto& player : match.players) {
        const auto is = [&](const std::vector<std::string>& names) {
            return std::ranges::find(names, player.name) != names.end();
        };
        // A bot the recorded run played by its recording has no program whose exit it holds.
        const bool recorded_there = source_fork && is(source_fork->recorded);
        // ForkScript knows bots by their position alone, so the order of players and names here
        // must be the runner's.
        for (const auto& name : bot_names(player)) {
            const fs::path path = run / "bots" / (name + ".io");
            if (!fs::exists(path, ec) && !fs::exists(path.string() + ".gz", ec)) {
                return std::unexpected(fmt::format(
                    "{}: missing: a fork needs the transcript of every bot", path.string()));
            }
            auto text = read_transcript(files, name);
            if (!text) {
                return std::unexpected(text.error());
            }
            auto entries = parse_io_entries(*text);
            if (!entries) {
                return std::unexpected(fmt::format("{}: {}", path.string(), entries.error()));
            }
            // The exit entry shows that the transcript was written to its end. It is asked for
            // only when there is no cut and the source ran a program for the bot.
            const bool exit_recorded = std::ranges::any_of(
                *entries, [](const IoEntry& e) { return e.kind == IoKind::Exited; });
            // A transcript cut at its size limit holds every turn before the one it was cut in.
            const auto cut = std::ranges::find(*entries, IoKind::Cut, &IoEntry::kind);
            if (cut != entries->end()) {
                // The cut turn itself is allowed, since a fork there replays only the turns before
                // it: a cut in turn 80 permits --at 80 and refuses 81.
                if (fork.at > cut->turn) {
                    return std::unexpected(fmt::format(
                        "{}: cut in turn {} at its size limit (limits.io_bytes): the recording "
                        "can be forked up to turn {}",
                        path.string(), cut->turn, cut->turn));
                }
            } else if (!recorded_there && !exit_recorded) {
                return std::unexpected(
                    fmt::format("{}: cut short: it does not record the end of the bot's program",
                                path.string()));
            }
            // The entries are moved from, so this has to come after the last use of `cut`, which
            // points into them.
            bots.push_back(
                RecordedBot{recorded_exchanges(std::move(*entries)), is(fork.recorded), name});
        }
    }

    // One digest more than the fork turn, because of the opening frame: a fork at 57 takes frames
    // 0 to 57, the last being the end of turn 56. Later frames may differ, as the fork plays on by
    // itself.
    std::vector<std::uint64_t> digests;
    for (std::size_t i = 0; i <= fork.at && i < frames.size(); ++i) {
        digests.push_back(frame_digest(frames[i]));
    }
    return ForkPlan{ForkScript(fork.at, std::move(segments), std::move(bots), std::move(digests)),
                    resolved->text, run.string()};
}

} // namespace gridarena
