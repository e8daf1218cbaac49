#include "run/match_control.hpp"

#include "sandbox/sandbox.hpp"

#include <csignal>

namespace gridarena {

std::optional<std::uint64_t> cpu_budget_seconds(std::optional<int> init_ms,
                                                std::optional<int> turn_ms, std::uint32_t turns) {
    if (!init_ms || !turn_ms) {
        return std::nullopt;
    }
    const std::uint64_t inits = 1 + turns / 8;
    const std::uint64_t ms = inits * static_cast<std::uint64_t>(*init_ms) +
                             std::uint64_t{turns} * static_cast<std::uint64_t>(*turn_ms);
    return ms / 1000 + 2;
}

MatchControl::MatchControl(ControlSettings settings, TimePoint start)
    : settings_(settings), bots_(settings.bots), bot_deadlines_(2 * settings.bots),
      running_(settings.bots),
      // The first tick reads the CPU time at once.
      next_cpu_check_(start), files_flushed_(start), last_tick_(start) {}

void MatchControl::server_started() {
    if (!server_running_) {
        server_running_ = true;
        ++running_;
    }
}

MatchPhase MatchControl::phase() const {
    return phase_ == MatchPhase::Stopping && running_ == 0 ? MatchPhase::Done : phase_;
}

ControlActions MatchControl::fail(std::string problem, TimePoint now) {
    if (phase_ != MatchPhase::Running) {
        return {};
    }
    problem_ = std::move(problem);
    return stop(now);
}

ControlActions MatchControl::abort(std::string problem, TimePoint now) {
    problem_ = std::move(problem);
    interrupted_ = true;
    return stop(now);
}

ControlActions MatchControl::interrupt(TimePoint now) {
    if (interrupted_) {
        final_kill_at_ = now;
        return {};
    }
    interrupted_ = true;
    if (phase_ == MatchPhase::Running || phase_ == MatchPhase::Ending) {
        problem_ = "interrupted";
        return stop(now);
    }
    return {};
}

ControlActions MatchControl::output_failed(TimePoint now) {
    return stop(now);
}

ControlActions MatchControl::end_received(TimePoint now) {
    end_received_ = true;
    if (phase_ == MatchPhase::Running) {
        phase_ = MatchPhase::Ending;
    }
    server_kill_at_ = now + grace::server;
    return {control::CloseInput{std::nullopt}};
}

void MatchControl::server_output_closed(TimePoint now) {
    if (!end_received_ && !server_kill_at_) {
        server_kill_at_ = now + grace::server;
    }
}

ControlActions MatchControl::server_exited(std::string early, TimePoint now) {
    if (!server_running_) {
        return {};
    }
    server_running_ = false;
    --running_;
    server_kill_at_.reset();
    if (phase_ == MatchPhase::Running) {
        return fail(std::move(early), now);
    }
    if (phase_ == MatchPhase::Ending) {
        return stop(now);
    }
    return {};
}

ControlActions MatchControl::kill_bot(std::size_t i, bool at_once, TimePoint now) {
    auto& bot = bots_[i];
    if (!bot.running) {
        return {};
    }
    if (at_once) {
        return {control::Signal{i, SIGKILL}};
    }
    bot_deadlines_.set(kill_key(i), now + grace::linger);
    return {};
}

ControlActions MatchControl::release_bot(std::size_t i, TimePoint now) {
    auto& bot = bots_[i];
    if (!bot.running) {
        return {};
    }
    bot.released = true;
    bot_deadlines_.set(kill_key(i), now + grace::close + grace::term);
    return {control::CloseInput{i}};
}

void MatchControl::bot_input_closed(std::size_t i, TimePoint now) {
    bot_deadlines_.set(input_lost_key(i), now + grace::input_close);
}

void MatchControl::bot_exited(std::size_t i, const ExitStatus& status,
                              std::optional<std::chrono::microseconds> cpu_used) {
    auto& bot = bots_[i];
    if (!bot.running) {
        return;
    }
    note_cpu_time(bot, cpu_used, &status);
    bot.running = false;
    bot_deadlines_.clear(kill_key(i));
    bot_deadlines_.clear(input_lost_key(i));
    --running_;
}

// All the processes of a sandboxed bot share its CPU time: its group's total is read every so
// often, and beyond it the whole group is killed. The bot then ends as any killed bot does.
ControlActions MatchControl::cpu_time(std::size_t i,
                                      std::optional<std::chrono::microseconds> used) {
    auto& bot = bots_[i];
    if (!counts_cpu(bot)) {
        return {};
    }
    note_cpu_time(bot, used, nullptr);
    if (bot.over_cpu_time) {
        return {control::KillGroup{i}};
    }
    return {};
}

// Notes whether a bot is over its CPU time, from its group's total or, where the group counts
// none, from how the bot ended (`exit`): a process's own limit stopped it.
void MatchControl::note_cpu_time(Bot& bot, std::optional<std::chrono::microseconds> used,
                                 const ExitStatus* exit) {
    if (!counts_cpu(bot)) {
        return;
    }
    const auto allowed = *settings_.cpu_seconds;
    if (used && *used >= std::chrono::seconds(allowed)) {
        bot.over_cpu_time = cpu_limit_reason(*used, allowed);
    } else if (!used && exit != nullptr && ended_by_cpu_limit(*exit)) {
        bot.over_cpu_time = process_cpu_limit_reason(allowed);
    }
}

ControlActions MatchControl::frame(TimePoint now) {
    if (!settings_.live) {
        return {};
    }
    // A live viewer reads the log and the transcripts while the match runs: it gets what the
    // turn wrote so far, not what a file buffer happens to have let through. Without one, the
    // files are written in large pieces, and by the ticks at least once a second for whoever
    // reads them, frames or none (as while a bot thinks).
    files_flushed_ = now;
    return {control::FlushFiles{}};
}

ControlActions MatchControl::tick(TimePoint now) {
    ControlActions out;
    last_tick_ = now;
    if (settings_.cpu_seconds && now >= next_cpu_check_) {
        next_cpu_check_ = now + sandbox_cpu_check_every;
        for (std::size_t i = 0; i < bots_.size(); ++i) {
            if (counts_cpu(bots_[i])) {
                out.emplace_back(control::MeasureCpu{i});
            }
        }
    }
    const bool exchanging = phase_ == MatchPhase::Running || phase_ == MatchPhase::Ending;
    for (const std::size_t key : bot_deadlines_.take_due(now)) {
        if (key < bots_.size()) {
            if (bots_[key].running && exchanging) {
                out.emplace_back(control::InputLost{key});
            }
        } else {
            out.emplace_back(control::Signal{key - bots_.size(), SIGKILL});
        }
    }
    if (server_kill_at_ && now >= *server_kill_at_) {
        server_kill_at_.reset();
        out.emplace_back(control::Signal{std::nullopt, SIGKILL});
    }
    const auto signal_all = [&](int signal, bool released_too) {
        for (std::size_t i = 0; i < bots_.size(); ++i) {
            if (bots_[i].running && (released_too || !bots_[i].released)) {
                out.emplace_back(control::Signal{i, signal});
            }
        }
    };
    // A released bot keeps the end it was given, which comes before the final kill: how it
    // ends does not depend on when the match does.
    if (term_at_ && now >= *term_at_) {
        term_at_.reset();
        signal_all(SIGTERM, false);
    }
    if (final_kill_at_ && now >= *final_kill_at_) {
        final_kill_at_.reset();
        signal_all(SIGKILL, true);
        if (server_running_) {
            out.emplace_back(control::Signal{std::nullopt, SIGKILL});
        }
    }
    if (now >= files_flushed_ + file_flush_interval) {
        files_flushed_ = now;
        out.emplace_back(control::FlushFiles{});
    }
    if (settings_.progress) {
        out.emplace_back(control::DrawProgress{});
    }
    if (phase_ == MatchPhase::Stopping) {
        out.emplace_back(control::Reap{});
    }
    return out;
}

std::optional<TimePoint> MatchControl::next_deadline() const {
    std::optional<TimePoint> next;
    const auto consider = [&](const std::optional<TimePoint>& t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    consider(bot_deadlines_.next());
    consider(server_kill_at_);
    if (settings_.cpu_seconds) {
        consider(next_cpu_check_);
    }
    consider(term_at_);
    consider(final_kill_at_);
    // The files' once a second, whether frames come or not.
    consider(files_flushed_ + file_flush_interval);
    if (settings_.progress) {
        consider(last_tick_ + progress_interval);
    }
    return next;
}

bool MatchControl::ticks_every_round() const {
    return settings_.progress || phase() == MatchPhase::Stopping;
}

ControlActions MatchControl::stop(TimePoint now) {
    if (phase_ == MatchPhase::Stopping) {
        return {};
    }
    phase_ = MatchPhase::Stopping;
    ControlActions out{control::StopRouting{}};
    if (server_running_) {
        out.emplace_back(control::CloseInput{std::nullopt});
        out.emplace_back(control::Signal{std::nullopt, SIGTERM});
    }
    // Bots that read to the end of their input leave on their own.
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        out.emplace_back(control::CloseInput{i});
    }
    term_at_ = now + grace::close;
    final_kill_at_ = now + grace::close + grace::term;
    return out;
}

} // namespace gridarena
