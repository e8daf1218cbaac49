/*
 * Matches go to Slurm in batches, one batch at a time, from a single worker thread. submit queues
 * a match, work picks out of the queue those that can share one tournament, play_batch builds and
 * runs that tournament, and take_finished hands over the results. mutex_ guards the queue, the
 * results, playing_ and stopping_, and is free while a batch is prepared and played, so callers
 * can go on submitting. play_batch adds one result for each match of its batch, played or not,
 * while matches still waiting when stop is called are dropped without one.
 */
#include "ladder/slurm_matches.hpp"

#include "tournament/slurm_backend.hpp"
#include "tournament/tournament_folder.hpp"
#include "tournament/tournament_run.hpp"

#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <unistd.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The signal that tells a batch in play_on_slurm to cancel its jobs and return.
constexpr int stop_signal = SIGUSR2;

} // namespace

SlurmMatches::SlurmMatches(LadderFolder folder, fs::path gridarena, fs::path server,
                           std::vector<std::string> sbatch_args,
                           std::function<void(const std::string&)> log)
    : folder_(std::move(folder)), gridarena_(std::move(gridarena)), server_(std::move(server)),
      sbatch_args_(std::move(sbatch_args)), log_(std::move(log)), signals_{stop_signal} {
    // Started last, when every other member is ready and signals_ has blocked the stop signal: a
    // new thread inherits the mask of the thread that makes it.
    thread_ = std::thread([this] { work(); });
}

SlurmMatches::~SlurmMatches() {
    stop();
}

void SlurmMatches::submit(const MatchToPlay& match, const Competition& competition,
                          const fs::path& attempt) {
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back({match, competition, attempt});
    }
    wake_.notify_all();
}

// playing_ returns to 0 only after the results are in finished_, so a match never drops out of the
// sum between the two. For that short time it counts twice: a batch of 3 can show as 6.
std::size_t SlurmMatches::in_flight() {
    const std::lock_guard lock(mutex_);
    return pending_.size() + playing_ + finished_.size();
}

// Leaves an empty list behind, so each result is handed out once.
std::vector<SlurmMatches::Finished> SlurmMatches::take_finished() {
    const std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
}

// A second call returns at once, so the destructor may follow an explicit stop. Results already in
// finished_ stay there to be taken.
void SlurmMatches::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    // A batch being played takes the signal from its own descriptor and cancels its jobs.
    ::kill(::getpid(), stop_signal);
    // Joined without the lock, since the worker needs mutex_ to store its last results.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SlurmMatches::work() {
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_) {
                return;
            }
            // One competition to a batch, and each of its bots in one version: a tournament
            // has one command per entrant.
            const auto competition = pending_.front().competition.id;
            // Bot name to version folder for this batch. With alice v1, alice v2 and bob v1
            // waiting in matches of their own, the batch takes the first and third, and the second
            // waits for the next batch. The front match always fits, so the batch is never empty.
            std::map<std::string, std::string> version_of;
            for (auto it = pending_.begin(); it != pending_.end();) {
                bool fits = it->competition.id == competition;
                for (const auto& seat : it->match.seats) {
                    const auto known = version_of.find(seat.name);
                    fits = fits && (known == version_of.end() || known->second == seat.folder);
                }
                if (!fits) {
                    ++it;
                    continue;
                }
                // Noted only once the whole match fits, so a match left behind does not restrict
                // the ones after it.
                for (const auto& seat : it->match.seats) {
                    version_of[seat.name] = seat.folder;
                }
                batch.push_back(std::move(*it));
                it = pending_.erase(it);
            }
            // Set under the same lock that emptied the queue, so in_flight does not miss these
            // matches.
            playing_ = batch.size();
        }
        play_batch(std::move(batch));
        {
            const std::lock_guard lock(mutex_);
            playing_ = 0;
        }
    }
}

// Needs a batch that is not empty and has one competition: the first match's settings serve for
// all. Match i of the batch has the id i + 1 in the tournament, which also finds its file and its
// result folder.
void SlurmMatches::play_batch(std::vector<Pending> batch) {
    const auto started = Clock::now();
    const auto& competition = batch.front().competition;
    TournamentSpec tournament;
    tournament.base_dir = folder_.root();
    tournament.bots = competition.bots;
    tournament.turns = static_cast<std::uint32_t>(competition.turns);
    tournament.players_per_match = competition.players;
    tournament.limits = nlohmann::ordered_json(competition.limits);
    std::map<std::string, std::size_t> entrant_of;
    std::map<std::string, std::size_t> map_of;
    std::vector<ScheduledMatch> schedule;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ScheduledMatch m;
        m.id = static_cast<int>(i + 1);
        m.seed = batch[i].match.seed;
        const auto& map = batch[i].match.map;
        if (!map_of.contains(map)) {
            map_of[map] = tournament.maps.size();
            tournament.maps.push_back({map, map});
        }
        m.map = map_of[map];
        for (const auto& seat : batch[i].match.seats) {
            // Seats hold indices into the entrants, each bot entered once: alice against bob, then
            // bob against carol, gives the seats 0, 1 and 1, 2.
            if (!entrant_of.contains(seat.name)) {
                entrant_of[seat.name] = tournament.entrants.size();
                tournament.entrants.push_back(
                    Entrant{seat.name, {(folder_.version_dir(seat.folder) / "launch").string()}});
            }
            m.seats.push_back(entrant_of[seat.name]);
        }
        schedule.push_back(std::move(m));
    }
    const TournamentFolder folder(folder_.root() / "slurm" / std::to_string(++batches_),
                                  schedule.size());
    std::error_code ec;
    // batches_ starts again from 0 with each new object, so an earlier run may have left a folder
    // of this number.
    fs::remove_all(folder.root(), ec);
    const auto fail_all = [&](const std::string& problem) {
        const std::lock_guard lock(mutex_);
        for (const auto& p : batch) {
            finished_.push_back({p.match.id, false, problem, p.attempt, 0});
        }
    };
    auto prepared = prepare_folder(folder, tournament, schedule);
    if (!prepared) {
        fail_all(prepared.error());
        return;
    }
    // Every match under the sandbox: the match files say so, with the players the ladder made.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        std::vector<MatchPlayer> players;
        for (const auto& seat : batch[i].match.seats) {
            players.push_back({seat.name, folder_.version_dir(seat.folder) / "launch"});
        }
        // Written after prepare_folder, so that this content is what stays. The stream closes at
        // the end of each pass, so the file is complete before the batch starts.
        std::ofstream out(folder.match_file(static_cast<int>(i + 1)), std::ios::trunc);
        out << match_file_json(batch[i].match, competition, players).dump(2) << "\n";
    }
    TournamentRun run(tournament, schedule, folder);
    ProgressDisplay display(false, 0);
    SlurmSettings settings;
    settings.gridarena = gridarena_;
    settings.server = server_;
    settings.sbatch_args = sbatch_args_;
    settings.signals = &signals_;
    settings.limits = read_slurm_limits();
    if (log_) {
        log_(fmt::format("Slurm: a batch of {} match(es)", batch.size()));
    }
    auto played = play_on_slurm(run, settings, display);
    // The time of the whole batch, preparation and waiting included; each of its matches gets this
    // same figure.
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const fs::path done = folder.match_dir(static_cast<int>(i + 1));
            Finished f{batch[i].match.id, false, "", batch[i].attempt, duration};
            // An error fails every match of the batch and a false value marks them all as stopped;
            // otherwise each match is judged by its own results.json.
            if (!played) {
                f.problem = played.error();
            } else if (!*played) {
                f.problem = "stopped";
            } else if (fs::exists(done / "results.json", ec)) {
                fs::create_directories(f.attempt.parent_path(), ec);
                // A folder left by an earlier try must go first, as a rename onto a folder that is
                // not empty fails. Each call resets ec, so only the rename decides ok.
                fs::remove_all(f.attempt, ec);
                fs::rename(done, f.attempt, ec);
                f.ok = !ec;
                f.problem = ec ? "cannot move the match's folder: " + ec.message() : "";
            } else {
                f.problem = "the Slurm job did not complete the match";
            }
            finished_.push_back(std::move(f));
        }
    }
    // The finished matches have been moved out by now; what the others left goes with the folder.
    fs::remove_all(folder.root(), ec);
}

} // namespace gridarena::ladder
