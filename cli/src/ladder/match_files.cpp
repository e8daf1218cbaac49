/*
 * Turns ladder data into files on disk and reads a finished match back from its folder. On the way
 * in, launcher scripts and the checker's main program go through one helper that writes a
 * temporary file and renames it, and each match is described as JSON whose players are started
 * through their launcher. On the way out, results.json gives placings, statuses and counts, while
 * the bots' transcripts add the turn and wording of each fault. A check match is judged by crash
 * statuses alone. Missing or mistyped per-bot fields are read as empty or zero, so they do not end
 * the reading.
 */
#include "ladder/match_files.hpp"

#include "new/bot_files.hpp"
#include "tournament/match_record.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A bot whose transcript is larger than this is read only this far for its faults.
constexpr std::size_t transcript_scan_bytes = std::size_t{16} << 20;
// Only this much from the start of a bot's log goes into a check failure message.
constexpr std::size_t log_excerpt_bytes = 8192;

// Single quotes keep the shell from expanding anything in the word. A quote inside it closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An empty word
// becomes '' and still counts as an argument.
std::string shell_quoted(std::string_view word) {
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Writes beside the target under a .partial name, then renames, so the final name does not show
// half-written text. The parent folder must exist already. After a failure the .partial file may
// stay behind; the next write truncates it.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text,
                                            bool executable) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so an error such as a full disk shows in the stream's state
        // only after this. The check has to follow it.
        out.close();
        if (!out) {
            return std::unexpected(fmt::format("cannot write {}", partial.string()));
        }
    }
    ::chmod(partial.c_str(), executable ? 0755 : 0644);
    // The mode was set on the temporary file, so a launcher is already executable when it appears
    // under its final name. The rename replaces an older file of that name.
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    }
    return {};
}

// Returns at most the given number of bytes. The text shrinks to what was really read, so a file
// that cannot be opened gives an empty string.
std::string read_start(const fs::path& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(bytes));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

// Statuses of a bot that stopped taking part through its own doing.
constexpr std::array<std::string_view, 4> crash_statuses = {"killed", "crashed",
                                                            "closed its input", "lost at INIT"};

bool is_crash(std::string_view status) {
    return std::ranges::find(crash_statuses, status) != crash_statuses.end();
}

// Reads a count without trusting its type or size: a missing or non-integer field gives 0, and the
// value is clamped before the cast so that it fits an int. For example, -3 becomes 0 and
// 5000000000 becomes 1000000000.
int count_field(const json& bot, const char* key) {
    const auto it = bot.find(key);
    if (it == bot.end() || !it->is_number_integer()) {
        return 0;
    }
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 1'000'000'000));
}

std::string text_field(const json& bot, const char* key) {
    const auto it = bot.find(key);
    return it != bot.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Match 1999 goes to matches/0001/1999. The group is padded to four digits but not cut, so match
// 10000000 goes to matches/10000.
fs::path LadderFolder::match_dir(std::int64_t id) const {
    return root_ / "matches" / fmt::format("{:04}", id / 1000) / std::to_string(id);
}

fs::path LadderFolder::match_file(std::int64_t id) const {
    return root_ / "matches" / fmt::format("{:04}", id / 1000) / fmt::format("{}.json", id);
}

// Lies beside the match's own folder: attempt 2 of match 12345 is matches/0012/12345.attempt-2.
fs::path LadderFolder::attempt_dir(std::int64_t id, int attempt) const {
    return root_ / "matches" / fmt::format("{:04}", id / 1000) /
           fmt::format("{}.attempt-{}", id, attempt);
}

// The script finds its folder from $0, so it works from whatever directory it is started in, and
// it exits with 97 if src cannot be entered. exec replaces the shell with the bot, so signals and
// the exit status are the bot's own.
std::string launcher_script(Language language, const std::vector<std::string>& command) {
    std::string script = "#!/bin/sh\n# Written by gridarena ladder: starts this version of the "
                         "bot in its source folder.\ncd \"$(dirname \"$0\")/src\" || exit 97\n";
    // The command is ignored for C++. The path is relative to src, so build must lie beside src in
    // the version's folder.
    if (language == Language::Cpp) {
        return script + "exec ../build/bot\n";
    }
    script += "exec";
    for (const auto& word : command) {
        script += " " + shell_quoted(word);
    }
    return script + "\n";
}

std::expected<void, std::string> write_launcher(const fs::path& version_dir, Language language,
                                                const std::vector<std::string>& command) {
    return write_file(version_dir / "launch", launcher_script(language, command), true);
}

std::expected<void, std::string> write_checker(const LadderFolder& folder) {
    const fs::path src = folder.checker() / "src";
    std::error_code ec;
    fs::create_directories(src, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot create {}: {}", src.string(), ec.message()));
    }
    for (const SourceFile& file : bot_source_files()) {
        if (file.path == "kits/python/examples/random_bot.py") {
            std::string text(file.content);
            // The sample finds the kit in the repository; here it lies beside it.
            const std::string find_kit = "import _path  # noqa: F401  (finds the kit)\n\n";
            if (const auto at = text.find(find_kit); at != std::string::npos) {
                text.erase(at, find_kit.size());
            }
            if (auto ok = write_file(src / "main.py", text, false); !ok) {
                return ok;
            }
        }
    }
    // The kit goes into the same src folder as main.py, which is also the folder the launcher
    // changes to before it runs python3.
    BotSource source;
    source.language = Language::Python;
    if (auto ok = add_kit(source, src); !ok) {
        return ok;
    }
    return write_launcher(folder.checker(), Language::Python, {"python3", "main.py"});
}

// Players keep the order they are given in. The command is just the path of the launcher, so the
// bot's real command line stays inside that script.
json match_file_json(const MatchToPlay& match, const Competition& competition,
                     const std::vector<MatchPlayer>& players) {
    json list = json::array();
    for (const auto& p : players) {
        list.push_back(json{{"name", p.name},
                            {"bots", competition.bots},
                            {"command", json::array({p.launch.string()})}});
    }
    return json{{"map", match.map},        {"turns", match.turns},
                {"seed", match.seed},      {"limits", competition.limits},
                {"sandbox", true},         {"players", list}};
}

// Keeps the first turn and text for each kind of fault; later ones of the same kind change
// nothing. last_turn follows every numbered header, whether or not it tells of a fault. An
// unreadable stream gives an empty result with last_turn 0.
TranscriptFaults scan_transcript(std::istream& in) {
    TranscriptFaults found;
    std::string line;
    std::size_t read = 0;
    const auto note = [&](const std::string& kind, int turn, const std::string& detail) {
        if (!found.first_turn.contains(kind)) {
            found.first_turn[kind] = turn;
            found.detail[kind] = detail;
        }
    };
    // The limit is tested between lines, so the line that crosses it is still read whole. The
    // added 1 stands for the newline that getline drops.
    while (read < transcript_scan_bytes && std::getline(in, line)) {
        read += line.size() + 1;
        // Header lines: "### turn N <what happened>".
        constexpr std::string_view head = "### turn ";
        if (!line.starts_with(head)) {
            continue;
        }
        std::size_t at = head.size();
        int turn = 0;
        bool digits = false;
        // The bound on turn stops the loop before the number can overflow: the largest value that
        // can come out is 999999999, which fits an int. The cast is needed because isdigit is
        // undefined for negative chars.
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0 &&
               turn < 100'000'000) {
            turn = turn * 10 + (line[at] - '0');
            ++at;
            digits = true;
        }
        if (!digits) {
            continue;
        }
        found.last_turn = turn;
        // Skips the one character after the number: "### turn 12 timeout" gives turn 12 and
        // "timeout". A header that ends at its number gives an empty text and only moves
        // last_turn.
        const std::string what = at < line.size() ? line.substr(at + 1) : std::string();
        const std::string detail = what.substr(0, 200);
        if (what.starts_with("timeout")) {
            note("timeout", turn, detail);
        } else if (what.starts_with("answer refused")) {
            note("refused", turn, detail);
        } else if (what.starts_with("line ") && what.find("not understood") != std::string::npos) {
            note("unreadable", turn, detail);
        } else if (what.starts_with("exited") || what.starts_with("out of the match") ||
                   what.starts_with("closed its input") || what.starts_with("killed") ||
                   what.starts_with("stopped")) {
            note("crashed", turn, detail);
        }
    }
    return found;
}

// Fails if results.json is missing, does not parse as a match record, or its entrants cannot be
// placed by the seat names. A missing transcript is no failure: that bot then just has no turns or
// wording from it.
std::expected<MatchOutcomeRecord, std::string>
read_outcome(const fs::path& run_dir, const std::vector<std::string>& seat_names) {
    std::ifstream results_file(run_dir / "results.json", std::ios::binary);
    if (!results_file) {
        return std::unexpected("the match left no results.json");
    }
    std::ostringstream text;
    text << results_file.rdbuf();
    auto record = parse_match_record(text.str());
    if (!record) {
        return std::unexpected("results.json: " + record.error());
    }
    auto placed = place_entrants(*record, seat_names);
    if (!placed) {
        return std::unexpected(placed.error());
    }
    MatchOutcomeRecord outcome;
    outcome.placings = std::move(*placed);
    // The same text is parsed again as plain JSON to reach the per-bot fields. With exceptions
    // off, bad input gives a value that is not an object, and the counts stay zero.
    json doc = json::parse(text.str(), nullptr, false);
    for (std::size_t seat = 0; seat < seat_names.size(); ++seat) {
        SeatFaults counts;
        if (doc.is_object() && doc["players"].is_array()) {
            for (const auto& player : doc["players"]) {
                if (!player.is_object() || player.value("name", "") != seat_names[seat] ||
                    !player.contains("bots") || !player["bots"].is_array()) {
                    continue;
                }
                for (const auto& bot : player["bots"]) {
                    if (!bot.is_object()) {
                        continue;
                    }
                    const std::string name = text_field(bot, "name");
                    const std::string status = text_field(bot, "status");
                    counts.crashed += is_crash(status) ? 1 : 0;
                    counts.timeouts += count_field(bot, "timeouts");
                    counts.refused += count_field(bot, "refused");
                    counts.unreadable += count_field(bot, "not_understood");
                    // The name becomes a file name under bots/, and a slash would lead to another
                    // folder. Such a bot is still in the counts but gets no fault entries.
                    if (name.empty() || name.find('/') != std::string::npos) {
                        continue;
                    }
                    std::ifstream io(run_dir / "bots" / (name + ".io"), std::ios::binary);
                    const TranscriptFaults faults = scan_transcript(io);
                    for (const auto& [kind, turn] : faults.first_turn) {
                        // A bot that ends with the match exits too; only the status says crash.
                        if (kind != "crashed") {
                            outcome.faults.push_back(
                                Fault{seat, name, kind, turn, faults.detail.at(kind)});
                        }
                    }
                    // The reason in the results goes before the transcript's wording: status
                    // "killed" with reason "memory" gives "killed: memory". The turn is that of
                    // the transcript's first ending line, or the last turn reached if it has none.
                    if (is_crash(status)) {
                        const auto end = faults.first_turn.find("crashed");
                        std::string detail = status;
                        if (const auto reason = text_field(bot, "reason"); !reason.empty()) {
                            detail += ": " + reason;
                        } else if (end != faults.first_turn.end()) {
                            detail += ": " + faults.detail.at("crashed");
                        }
                        outcome.faults.push_back(
                            Fault{seat, name, "crashed",
                                  end != faults.first_turn.end() ? end->second : faults.last_turn,
                                  detail});
                    }
                }
            }
        }
        // Pushed for every seat, even one whose name is not in the results, so that counts[seat]
        // lines up with seat_names.
        outcome.counts.push_back(counts);
    }
    return outcome;
}

// Looks only at the named player and reports its first crashed bot. Timeouts and refused answers
// do not fail a version. A missing or broken results.json and an absent player name count as
// failures, so nothing is returned only when the player's entry was found without a crash.
std::optional<std::string> check_failure(const fs::path& run_dir, const std::string& player) {
    std::ifstream results_file(run_dir / "results.json", std::ios::binary);
    const json doc = json::parse(results_file, nullptr, false);
    if (!doc.is_object() || !doc.contains("players") || !doc["players"].is_array()) {
        return "the check match left no readable results";
    }
    for (const auto& p : doc["players"]) {
        if (!p.is_object() || p.value("name", "") != player || !p["bots"].is_array()) {
            continue;
        }
        for (const auto& bot : p["bots"]) {
            const std::string status = text_field(bot, "status");
            if (!is_crash(status)) {
                continue;
            }
            const std::string name = text_field(bot, "name");
            std::string why = fmt::format("{} {}", name, status);
            if (const auto reason = text_field(bot, "reason"); !reason.empty()) {
                why += ": " + reason;
            }
            if (bot.contains("exit") && bot["exit"].is_object()) {
                why += " (exit " + bot["exit"].dump() + ")";
            }
            why += "\n";
            // As in read_outcome, only a name that is a plain file name is used to open a file. An
            // empty or missing log leaves the message without this section.
            if (name.find('/') == std::string::npos && !name.empty()) {
                const std::string log = read_start(run_dir / "bots" / (name + ".log"),
                                                   log_excerpt_bytes);
                if (!log.empty()) {
                    why += "\nIts standard error:\n" + log;
                }
            }
            return why;
        }
        return std::nullopt;
    }
    return "the check match's results do not name the bot";
}

} // namespace gridarena::ladder
