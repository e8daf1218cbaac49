/*
 * Keeps the state of one tournament run and shows its progress. A match is settled once it has
 * placings or has been given up on, and pending() lists it until then. load_finished() picks up
 * earlier results, and belongs before the first attempt, or matches already done would be played
 * again. After that accept(), collect() and failed_attempt() settle matches as attempts end, and
 * advance() carries the live standings forward. The output files and the terminal display are both
 * drawn from this shared state.
 */
#include "tournament/tournament_run.hpp"

#include <cmath>
#include <cstdio>
#include <fmt/format.h>

namespace gridarena {

namespace fs = std::filesystem;

// Members are initialised in the order the class declares them: digests_ reads folder_ and live_
// reads tournament_, so those two must stay declared earlier.
TournamentRun::TournamentRun(TournamentSpec tournament, std::vector<ScheduledMatch> schedule,
                             TournamentFolder folder)
    : tournament_(std::move(tournament)), schedule_(std::move(schedule)),
      folder_(std::move(folder)), digests_(folder_.digests_file()), live_(empty_standings()) {}

Standings TournamentRun::empty_standings() const {
    std::vector<std::string> names;
    names.reserve(tournament_.entrants.size());
    for (const auto& e : tournament_.entrants) {
        names.push_back(e.name);
    }
    RatingModel model;
    model.tau = tournament_.tau.value_or(0.0);
    return Standings(names, tournament_.maps.size(), model);
}

std::vector<std::string> TournamentRun::load_finished() {
    digests_.load();
    std::vector<std::string> notes;
    for (const auto& match : schedule_) {
        const fs::path dir = folder_.match_dir(match.id);
        const std::string results = folder_.match_folder(match.id) + "/results.json";
        const std::string* accepted = digests_.find(results);
        std::error_code ec;
        if (accepted != nullptr && fs::exists(dir, ec)) {
            const auto now = file_digest(dir / "results.json");
            if (!now || *now != *accepted) {
                fs::path aside;
                // Takes the first free name: with .changed-1 already there, the folder becomes
                // .changed-2 and the earlier copy is left alone.
                for (int n = 1; aside.empty() || fs::exists(aside, ec); ++n) {
                    aside = dir.string() + fmt::format(".changed-{}", n);
                }
                fs::rename(dir, aside, ec);
                notes.push_back(fmt::format(
                    "{} is not the one this tournament accepted (its SHA-256 differs from the one "
                    "in {}); kept as {} and played again",
                    results, folder_.digests_file().filename().string(),
                    aside.filename().string()));
                // Without placings the match stays in pending(), which is what gets it played
                // again.
                continue;
            }
        }
        if (accepted != nullptr) {
            if (auto placed = read_finished_match(folder_, tournament_, match)) {
                placings_[match.id] = std::move(*placed);
            }
        } else if (fs::exists(dir, ec)) {
            // Complete but never accepted (a Slurm task finished after the last look): it is
            // accepted now, as it would have been then.
            (void)collect(match.id);
        }
    }
    advance();
    return notes;
}

// Results are rated in schedule order, so this stops at the first unsettled match. With 1 and 3
// finished and 2 still playing, rated_ stays at 1; once 2 finishes, both 2 and 3 are added. A
// match given up on is stepped over without being rated.
void TournamentRun::advance() {
    while (rated_ < schedule_.size()) {
        const auto& m = schedule_[rated_];
        if (const auto it = placings_.find(m.id); it != placings_.end()) {
            live_.add(m, it->second);
        } else if (!problems_.contains(m.id)) {
            return;
        }
        ++rated_;
    }
}

void TournamentRun::write_outputs_now_and_then() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_write_) {
        return;
    }
    try {
        write_outputs(live_);
    } catch (const std::exception& e) {
        // Written again at the end; a full disk now must not stop the matches.
        fmt::print(stderr, "gridarena: {}\n", e.what());
    }
    // Ten times what writing took, and at least a second: on a large tournament the files
    // grow, and writing them must never become the tournament's work.
    const auto took = std::chrono::steady_clock::now() - now;
    // Counted from the start of the write: 0.3 s of writing puts the next one 3 s after that
    // start, 0.05 s gives the minimum of 1 s. A failed write waits by the same rule.
    next_write_ =
        now + std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), took * 10);
}

std::vector<int> TournamentRun::pending() const {
    std::vector<int> out;
    for (const auto& match : schedule_) {
        // A match being played is still pending here, so a caller must keep track of what it has
        // started.
        if (!placings_.contains(match.id) && !problems_.contains(match.id)) {
            out.push_back(match.id);
        }
    }
    return out;
}

std::expected<void, std::string> TournamentRun::accept(int id, const fs::path& attempt) {
    if (auto ok = accept_attempt(folder_, tournament_, match(id), attempt); !ok) {
        return ok;
    }
    return collect(id);
}

std::expected<void, std::string> TournamentRun::collect(int id) {
    // The digest is taken first: what is counted is what it describes.
    auto digest = file_digest(folder_.match_dir(id) / "results.json");
    if (!digest) {
        return std::unexpected(digest.error());
    }
    auto placed = read_finished_match(folder_, tournament_, match(id));
    if (!placed) {
        return std::unexpected(placed.error());
    }
    // Recorded before it is counted: if the digest cannot be saved, the match stays pending.
    if (auto recorded = digests_.record(folder_.match_folder(id) + "/results.json", *digest);
        !recorded) {
        return std::unexpected(recorded.error());
    }
    placings_[id] = std::move(*placed);
    advance();
    write_outputs_now_and_then();
    return {};
}

TournamentRun::Next TournamentRun::failed_attempt(int id, const std::string& problem) {
    // The count starts at 0, so the first failure gives 1 and a retry, the second gives 2 and
    // settles the match as a problem.
    if (++failures_[id] < 2) {
        return Next::Retry;
    }
    problems_[id] = problem;
    advance();
    return Next::GiveUp;
}

Standings TournamentRun::standings() const {
    if (rated_ == schedule_.size()) {
        return live_;
    }
    // Some match is unsettled, so live_ may lack results that finished after the gap. The table is
    // built afresh from placings_, a map that is walked in ascending id.
    Standings standings = empty_standings();
    for (const auto& [id, placed] : placings_) {
        standings.add(match(id), placed);
    }
    return standings;
}

void TournamentRun::write_outputs() const {
    write_outputs(standings());
}

void TournamentRun::write_outputs(const Standings& table) const {
    std::vector<MatchRow> rows;
    // Every scheduled match gets a row, even one not played yet. During the run the rows can show
    // results that the live table has not rated.
    for (const auto& m : schedule_) {
        MatchRow row{m, folder_.match_folder(m.id), std::nullopt, "", ""};
        if (const auto it = placings_.find(m.id); it != placings_.end()) {
            row.placings = it->second;
            std::error_code ec;
            if (fs::exists(folder_.match_dir(m.id) / "replay.html", ec)) {
                row.replay_page = row.folder + "/replay.html";
            }
        } else if (const auto p = problems_.find(m.id); p != problems_.end()) {
            row.problem = p->second;
        }
        rows.push_back(std::move(row));
    }
    const fs::path& root = folder_.root();
    write_text_file(root / "leaderboard.json", leaderboard_json(table).dump(2) + "\n");
    write_text_file(root / "matches.csv", matches_csv(tournament_, rows));
    write_text_file(root / "report.html", report_html(tournament_, table, rows));
}

std::string TournamentRun::describe(int id) const {
    const auto& m = match(id);
    std::string text = fmt::format("match {} of {} ({}, seed {})", id, size(),
                                   tournament_.maps[m.map].shown(), m.seed);
    const auto it = placings_.find(id);
    if (it == placings_.end()) {
        return text;
    }
    std::vector<std::string> parts;
    for (const auto& p : it->second) {
        parts.push_back(fmt::format("{} {} ({}{})", p.name, p.score, p.rank,
                                    p.status == "ok" ? "" : ", " + p.status));
    }
    return fmt::format("{}: {}", text, fmt::join(parts, ", "));
}

// last_draw_ starts ten seconds back so that the half-second limit does not hold up the first
// update().
ProgressDisplay::ProgressDisplay(bool terminal, std::size_t already_done)
    : terminal_(terminal), already_done_(already_done), start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - std::chrono::seconds(10)) {}

namespace {

// Rounding comes before the unit is chosen: 59.2 s becomes 60 and reads 1m00s, and 3725 s reads
// 1h02m.
std::string duration(double seconds) {
    // Rounded up: a match still to play never takes no time.
    const auto s = std::max(1LL, static_cast<long long>(std::ceil(seconds)));
    if (s >= 3600) {
        return fmt::format("{}h{:02}m", s / 3600, s % 3600 / 60);
    }
    if (s >= 60) {
        return fmt::format("{}m{:02}s", s / 60, s % 60);
    }
    return fmt::format("{}s", s);
}

} // namespace

void ProgressDisplay::update(const TournamentRun& run, std::size_t running, bool force) {
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < std::chrono::milliseconds(500)) {
        return;
    }
    last_draw_ = now;
    const std::size_t done = run.finished();
    const std::size_t left = run.pending().size();
    // Matches finished before this run say nothing about its pace. The min keeps the unsigned
    // subtraction from wrapping.
    const std::size_t done_here = done - std::min(done, already_done_);
    std::string eta = "time left unknown";
    if (left == 0) {
        eta = "nothing left to play";
    } else if (done_here > 0) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // Wall time per match already reflects matches played side by side: 6 done in 60 s with 12
        // left gives 2m00s.
        eta = "about " +
              duration(elapsed / static_cast<double>(done_here) * static_cast<double>(left)) +
              " left";
    }
    std::string text =
        fmt::format("{} of {} done, {} running, {} left{}, {}\n", done, run.size(), running,
                    left - std::min(left, running),
                    run.failed() == 0 ? "" : fmt::format(", {} failed", run.failed()), eta);
    text += leaderboard_table(run.live_standings(), 10);
    erase();
    std::fputs(text.c_str(), stderr);
    // The cursor ends below the last line, so the number of newlines is how far erase() must move
    // up.
    drawn_lines_ = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::fflush(stderr);
}

void ProgressDisplay::erase() {
    // Terminals take a count of 0 as 1, which would wipe a line above, so nothing is sent when
    // nothing is drawn. The sequence moves up to the first drawn line and clears the rest of the
    // screen.
    if (drawn_lines_ > 0) {
        std::fprintf(stderr, "\x1b[%zuF\x1b[J", drawn_lines_);
        drawn_lines_ = 0;
    }
}

void ProgressDisplay::note(const std::string& line) {
    erase();
    std::fprintf(stderr, "%s\n", line.c_str());
    // The live part was just erased, so the next update() must be free to redraw at once.
    last_draw_ = std::chrono::steady_clock::now() - std::chrono::seconds(10);
}

void ProgressDisplay::result(const std::string& line) {
    if (!terminal_) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void ProgressDisplay::finish() {
    if (terminal_) {
        erase();
        std::fflush(stderr);
    }
}

} // namespace gridarena
