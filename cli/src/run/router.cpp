/*
 * Stands between the game server and the bots and decides what each is sent, without doing any
 * input or output itself. The methods for events take the current time, change the state and
 * return the actions gathered in out_ for the caller to carry out. Server messages wait in queue_,
 * and pump handles them in order until one is a read whose answer is still owed; settling that
 * read lets the pump go on. In a fork, the server hears the recorded answers for the scripted
 * turns, while the bot's program gets the same messages and is compared with the recording.
 */
#include "run/router.hpp"

#include "common/transcript_map.hpp"
#include "protocol/orders.hpp"
#include "run/server_log.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace gridarena {

namespace {

// The earlier time comes first. Fractions of a millisecond are kept.
double ms_between(TimePoint a, TimePoint b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Each line gets a newline, the last one too, so no lines at all give an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

} // namespace

Router::Router(std::vector<std::string> bot_names, RouterLimits limits,
               std::optional<ForkScript> fork)
    : limits_(limits), fork_(std::move(fork)) {
    for (auto& name : bot_names) {
        // The size of records_ at this point is the index the bot is about to get, and the name is
        // used as key before it is moved away. records_ and links_ grow together, so one index
        // serves both.
        by_name_.emplace(name, records_.size());
        BotRecord r;
        r.name = std::move(name);
        records_.push_back(std::move(r));
        BotLink link;
        link.answers = AnswerReader(limits_.answer_bytes);
        links_.push_back(std::move(link));
    }
    // Has an effect only in a fork. A bot that keeps its recorded answers has no program; the
    // others get a catch_up, which scripted_to_player and caught_up use without asking whether it
    // is there.
    for (std::size_t i = 0; fork_ && i < records_.size(); ++i) {
        if (fork_->keeps_recorded(i)) {
            links_[i].has_program = false;
        } else {
            records_[i].catch_up.emplace();
        }
    }
}

std::optional<std::size_t> Router::find_bot(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Sends OK with a body of two lines. Bots a and b on map m with 200 turns and seed 7 give "a b"
// and "m 200 7".
Actions Router::configure(std::string_view map, std::uint32_t turns, std::int32_t seed,
                          TimePoint now) {
    begin(now);
    std::vector<std::string> names;
    names.reserve(records_.size());
    for (const auto& r : records_) {
        names.push_back(r.name);
    }
    // Runner names, then map, turn limit and seed.
    reply("OK",
          {fmt::format("{}", fmt::join(names, " ")), fmt::format("{} {} {}", map, turns, seed)});
    return take();
}

Actions Router::server_message(ServerMessage message, TimePoint now) {
    begin(now);
    last_server_activity_ = now;
    // The message goes through the queue even when nothing is waiting, so messages are handled in
    // the order they came. While a read is pending it stays there until the read is settled.
    queue_.push_back(std::move(message));
    pump(now);
    return take();
}

// The server logs, in fixed words, why a bot could not enter the match; the bot is out of it
// from then on, which its results should say.
Actions Router::server_log_line(const std::string& line, TimePoint now) {
    begin(now);
    const auto parsed = classify_server_log_line(line);
    const auto about = [&](const std::string& name) -> std::optional<std::size_t> {
        auto bot = find_bot(name);
        // Lines about a bot's INIT; a TURN that could not be sent is logged with the same words.
        if (!bot || !links_[*bot].last_was_init) {
            return std::nullopt;
        }
        return bot;
    };
    switch (parsed.kind) {
    case ServerLogKind::Spawning:
        // Later lines about an invalid class or a wall are put down to the bot remembered here, so
        // the order of the log lines matters.
        spawning_bot_ = parsed.bot;
        break;
    case ServerLogKind::SendFailed:
        if (auto bot = about(parsed.bot)) {
            lose_at_init(*bot, "its INIT could not be delivered", line);
        }
        break;
    case ServerLogKind::DiedDuringInit:
        if (auto bot = about(parsed.bot)) {
            const auto& link = links_[*bot];
            // The reason comes from what was seen of the INIT's answer: running out of time or
            // going over the limit left a flag in the link. A new INIT clears both flags.
            const std::string why =
                link.init_timed_out
                    ? fmt::format("no answer within init_ms = {}", limits_.init_ms.value_or(0))
                : link.init_refused
                    ? fmt::format("answer over answer_bytes = {}", limits_.answer_bytes)
                    : std::string("no answer");
            lose_at_init(*bot, why, line);
        }
        break;
    case ServerLogKind::UnreadableClass:
        if (auto bot = about(parsed.bot)) {
            const auto& answer = links_[*bot].init_answer;
            std::string first = answer.empty() ? std::string() : answer.front();
            // Only the first line is quoted, and at most 40 bytes of it, since a bot may answer
            // with a text of any length.
            if (first.size() > 40) {
                first = first.substr(0, 40) + "...";
            }
            lose_at_init(*bot,
                         answer.empty() ? std::string("an empty answer is no class number")
                                        : fmt::format("answer \"{}\" is no class number", first),
                         line);
        }
        break;
    case ServerLogKind::InvalidClass:
        if (auto bot = about(spawning_bot_)) {
            lose_at_init(*bot, fmt::format("class {} is not one of 1 to 4", parsed.detail), line);
        }
        break;
    case ServerLogKind::MoveRefused:
    case ServerLogKind::ShotRefused:
    case ServerLogKind::PingRefused:
        // The game carries on without the order, and says so only in its log.
        if (auto bot = find_bot(parsed.bot)) {
            const std::string_view order = parsed.kind == ServerLogKind::MoveRefused   ? "move"
                                           : parsed.kind == ServerLogKind::ShotRefused ? "shoot"
                                                                                       : "ping";
            // Counted under kind and reason, for instance "move: too far". find_bot is used here
            // instead of about, because orders are refused during turns, when about would give
            // nothing.
            ++records_[*bot].refused_orders[fmt::format("{}: {}", order, parsed.detail)];
        }
        break;
    case ServerLogKind::IntersectsWall:
        // Only the first such line for a bot is kept, with the turn it came in. Unlike a loss at
        // INIT, this does not release the bot: its program goes on receiving messages.
        if (auto bot = find_bot(spawning_bot_); bot && !records_[*bot].never_entered) {
            std::string quoted = line;
            while (!quoted.empty() && quoted.back() == ' ') {
                quoted.pop_back();
            }
            const auto why =
                fmt::format("its spawn point has no room for a body (server: \"{}\")", quoted);
            records_[*bot].never_entered = fmt::format("turn {}: {}", current_turn_, why);
            record(*bot, IoKind::NeverEntered, why);
        }
        break;
    default:
        break;
    }
    return take();
}

void Router::lose_at_init(std::size_t bot, const std::string& why, const std::string& line) {
    auto& r = records_[bot];
    // A bot that is gone already (it crashed, say) has its own, more telling end.
    if (r.lost_at_init || r.gone) {
        return;
    }
    // The results get the turn and the reason; the transcript also gets the server's own line, and
    // its turn comes from record.
    r.lost_at_init = fmt::format("turn {}: {}", current_turn_, why);
    record(bot, IoKind::LostAtInit, fmt::format("{} (server: \"{}\")", why, line));
    release(bot);
}

void Router::release(std::size_t bot) {
    auto& link = links_[bot];
    if (link.released) {
        return;
    }
    // The flag makes a release happen once, whether a lost INIT or a row of failures asks for it.
    // stopped_by_runner keeps bot_exited from counting the exit that follows as an early end.
    link.released = true;
    link.stopped_by_runner = true;
    // Out of the match: whatever it does from now on, ending included, is no fault of its own.
    records_[bot].gone = true;
    out_.emplace_back(route::ReleaseBot{bot});
}

Actions Router::bot_output(std::size_t bot, std::string_view bytes, TimePoint now) {
    begin(now);
    auto& link = links_[bot];
    link.answers.feed(bytes);
    // A piece of output may finish several answers or none. The finished ones are handled in
    // order, and the reader keeps an unfinished rest for the next call.
    while (auto e = link.answers.next()) {
        answer_event(bot, std::move(*e), now);
    }
    return take();
}

Actions Router::bot_output_closed(std::size_t bot, TimePoint now) {
    begin(now);
    auto& r = records_[bot];
    auto& link = links_[bot];
    // Kept for bot_exited, which may be called after the match has moved on: the record of the
    // exit then names the turn in which the output ended.
    link.output_closed_turn = current_turn_;
    // A program that ends flushes its output: late answers that came right before the close,
    // after the runner closed its input, had waited in a buffer until then.
    constexpr std::chrono::seconds flushed_at_exit{1};
    // The close must follow within a second of the late answer. An answer 0.3 s before it counts
    // as flushed at exit, one 5 s before it does not.
    if (link.late_after_release && now - *link.late_after_release <= flushed_at_exit) {
        r.answered_at_exit = true;
    }
    // What a program prints as it fails (some runtimes report on standard output) is the
    // author's best clue, even though it was never a whole answer.
    if (auto lines = links_[bot].answers.unfinished(); !lines.empty()) {
        r.unfinished_output = join_lines(lines);
        record(bot, IoKind::Unfinished, "", std::move(lines));
    }
    if (!r.gone) {
        // A bot without output can never answer again. If it lingers, it is stopped.
        bot_gone(bot, now);
        // Asked only after bot_gone, which may handle queued messages and so come upon a mismatch
        // with the recording that stops the match.
        if (!stopped_) {
            r.ended_early = true;
            out_.emplace_back(route::KillBot{bot, false});
        }
    }
    return take();
}

Actions Router::bot_input_closed(std::size_t bot, TimePoint now) {
    begin(now);
    auto& link = links_[bot];
    // A second report of the closed input changes nothing.
    if (!link.input_open) {
        return take();
    }
    link.input_open = false;
    auto& r = records_[bot];
    // For a bot that is gone, or once the match is stopped, it is enough to remember that the
    // input is closed.
    if (!r.gone && !stopped_) {
        // It can get no message any more: it is out of the match, and stopped if it lingers.
        r.closed_input = true;
        record(bot, IoKind::InputClosed, "");
        bot_gone(bot, now);
        // Set after bot_gone and before the program's exit is seen, so that the exit is put down
        // to the closed input and not counted as an early end as well.
        link.stopped_by_runner = true;
        out_.emplace_back(route::KillBot{bot, false});
    }
    return take();
}

Actions Router::bot_exited(std::size_t bot, const ExitStatus& status, TimePoint now) {
    begin(now);
    auto& r = records_[bot];
    // Built by hand because record would stamp the current turn, which may be later than the one
    // in which the output closed.
    out_.emplace_back(
        route::Record{bot, IoEntry{links_[bot].output_closed_turn.value_or(current_turn_),
                                   IoKind::Exited,
                                   status.describe(),
                                   {}}});
    // An exit is early only while the match is running and when the runner did not bring it about
    // itself.
    if (!stopped_ && !links_[bot].stopped_by_runner) {
        r.ended_early = true;
    }
    // Changes nothing if the closed output was reported first; otherwise it settles a read that
    // waits for this bot.
    bot_gone(bot, now);
    return take();
}

Actions Router::tick(TimePoint now) {
    begin(now);
    // A read on a scripted turn is settled by its own path, which sends the server the recorded
    // outcome instead of a timeout. That path may pump and leave a new read pending, so the test
    // below looks at pending_read_ afresh.
    if (pending_read_ && pending_read_->deadline && now >= *pending_read_->deadline &&
        links_[pending_read_->bot].catching_up) {
        catch_up_timeout(now);
    }
    if (pending_read_ && pending_read_->deadline && now >= *pending_read_->deadline) {
        const std::size_t bot = pending_read_->bot;
        auto& link = links_[bot];
        // The exchange stays in the list although it has failed. When the answer comes late after
        // all, it is matched with this message and not taken for the answer to the next one.
        link.exchanges.back().abandoned = true;
        link.init_timed_out = link.exchanges.back().init;
        ++records_[bot].timeouts;
        // Lines have come, but not the "." line that would end them as an answer.
        if (!link.answers.unfinished().empty()) {
            ++records_[bot].unterminated;
        }
        record(bot, IoKind::Timeout, std::to_string(pending_read_->limit_ms));
        // The order matters. The reply clears pending_read_, so fail_answer does not send DIED on
        // top of TIMEOUT, and pump comes last because it may start the next read.
        reply_pending("TIMEOUT");
        fail_answer(bot);
        pump(now);
    }
    // Silence counts against the server only when it is the server's turn to speak, so not while a
    // bot is thinking or after the end. server_failed_ lets the report go out once.
    if (limits_.server_silence && !pending_read_ && !stopped_ && !end_received_ &&
        !server_failed_ && now - last_server_activity_ >= *limits_.server_silence) {
        server_failed_ = true;
        out_.emplace_back(route::ServerFailed{fmt::format(
            "the server sent nothing for {} s while no bot was thinking: it is stopped or stuck",
            std::chrono::duration_cast<std::chrono::seconds>(*limits_.server_silence).count())});
    }
    return take();
}

void Router::held_until(TimePoint now) {
    // The start of the silence moves forward and not back, so a time older than the last activity
    // has no effect.
    last_server_activity_ = std::max(last_server_activity_, now);
}

void Router::stop() {
    stopped_ = true;
    // The read is dropped without a reply, and pump handles nothing more once stopped_ is set.
    pending_read_.reset();
}

std::optional<TimePoint> Router::next_deadline() const {
    if (pending_read_) {
        // A read without a limit gives no deadline at all, and the silence limit is not used in
        // its place. This matches tick, which does not watch the server while a read is pending.
        return pending_read_->deadline;
    }
    if (limits_.server_silence && !stopped_ && !end_received_ && !server_failed_) {
        return last_server_activity_ + *limits_.server_silence;
    }
    return std::nullopt;
}

void Router::pump(TimePoint now) {
    // The conditions are asked again after each message, since handling one can change any of
    // them: a read may start waiting, the end may come, or the recording may not fit.
    while (!pending_read_ && !stopped_ && !end_received_ && !queue_.empty()) {
        auto m = std::move(queue_.front());
        queue_.pop_front();
        handle(m, now);
    }
}

void Router::handle(const ServerMessage& m, TimePoint now) {
    switch (m.kind) {
    case MessageKind::ToPlayer:
        to_player(m, now);
        break;
    case MessageKind::ReadPlayer:
        read_player(m);
        break;
    case MessageKind::ToObserver:
        to_observer(m);
        break;
    case MessageKind::Scores:
        scores(m);
        break;
    case MessageKind::End:
        // The end gets no reply. The flag also keeps pump from handling messages queued behind it
        // and ends the watch on the server's silence.
        end_received_ = true;
        out_.emplace_back(route::CloseServerInput{});
        break;
    case MessageKind::Unknown:
        out_.emplace_back(route::Warn{
            fmt::format("the server sent a message with an unknown header \"{}\"", m.header)});
        // An unknown message is still answered, so that the server is not left waiting for a
        // reply.
        reply("UNKNOWN MESSAGE");
        break;
    }
}

std::optional<std::string> BotRecord::last_message_text() const {
    if (!last_message || !last_message_map) {
        return last_message;
    }
    std::string text = *last_message;
    // Puts the shared map back where keep_last_message took it out. A rest of "ab" with the map
    // "X" at position 1 gives "aXb". The stored message itself stays without the map.
    text.insert(last_message_map_at, *last_message_map);
    return text;
}

void Router::to_player(const ServerMessage& m, TimePoint now) {
    const auto found = find_bot(m.player);
    if (found && fork_) {
        // Marks left by the last scripted message are cleared first; otherwise read_player would
        // answer a live turn from the recording.
        links_[*found].scripted_out = false;
        links_[*found].scripted_reply.reset();
        const bool init = !m.body.empty() && m.body.front().starts_with("INIT");
        const auto turn = message_turn(m.body).value_or(current_turn_);
        // Tested before the bot's own state, because on a scripted turn the server must hear what
        // the recording says even when the program has ended or there is none.
        if (fork_->scripted(*found, turn)) {
            scripted_to_player(*found, m, init, turn, now);
            return;
        }
    }
    if (!found || records_[*found].gone || !links_[*found].input_open) {
        reply("DIED");
        return;
    }
    const std::size_t bot = *found;
    auto& link = links_[bot];
    const bool init = !m.body.empty() && m.body.front().starts_with("INIT");
    const auto turn = message_turn(m.body).value_or(current_turn_);
    // Set before anything is recorded, as record stamps its entries with it. A message that names
    // no turn keeps the current one.
    current_turn_ = turn;
    // An answer the server never asked for must not pass for the answer to this message.
    if (link.ready) {
        record(bot, IoKind::UnreadDiscarded, "");
        link.ready.reset();
    }
    record(bot, IoKind::Received, init ? "INIT" : "TURN", m.body);
    keep_last_message(bot, init, m.body);
    records_[bot].received_any = true;
    link.last_was_init = init;
    // A new INIT forgets how an earlier one ended. server_log_line reads these fields when it
    // explains why a bot was lost.
    if (init) {
        link.init_timed_out = false;
        link.init_refused = false;
        link.init_answer.clear();
    }
    out_.emplace_back(route::ToBot{bot, format_bot_message(m.body)});
    // The bot's time starts here, when the message is handed over, and not when the server asks
    // for the answer.
    link.exchanges.push_back(Exchange{turn, init, now});
    // Output that went over the limit before this message was sent is the start of its answer.
    if (link.exchanges.size() == 1 && link.answers.in_refused_answer()) {
        link.exchanges.back().too_large = true;
        ++records_[bot].refused;
        record(bot, IoKind::Refused, std::to_string(limits_.answer_bytes));
    }
    reply("OK");
}

// Kept for the results of a bot that fails; a thousand bots' INITs would otherwise hold a
// thousand copies of the map.
void Router::keep_last_message(std::size_t bot, bool init, const std::vector<std::string>& body) {
    auto& last = records_[bot];
    last.last_message_map.reset();
    if (const auto map = init ? map_lines(body) : std::nullopt) {
        std::string text;
        for (std::size_t i = map->first; i < map->second; ++i) {
            text += body[i];
            text += '\n';
        }
        if (!map_) {
            map_ = std::make_shared<const std::string>(std::move(text));
            text.clear();
        }
        // text has just been moved into map_ and cleared, or it has to equal the map kept earlier.
        // A different map is not shared; its message is stored whole below.
        if (text.empty() || text == *map_) {
            std::string rest;
            for (std::size_t i = 0; i < body.size(); ++i) {
                if (i == map->first) {
                    // Taken when the loop reaches the first line of the map, while rest holds
                    // exactly what stands before it.
                    last.last_message_map_at = rest.size();
                }
                if (i < map->first || i >= map->second) {
                    rest += body[i];
                    rest += '\n';
                }
            }
            last.last_message = std::move(rest);
            last.last_message_map = map_;
        }
    }
    // Reached for a TURN, for an INIT without a map and for one whose map differs from the shared
    // one.
    if (!last.last_message_map) {
        last.last_message = join_lines(body);
    }
}

void Router::read_player(const ServerMessage& m) {
    const auto found = find_bot(m.player);
    // The order of the tests decides the reply. The recording comes first, then an answer already
    // given, then the bot's end, and only what passes them all can become a pending read.
    if (found && (links_[*found].scripted_reply || links_[*found].scripted_out)) {
        scripted_read(*found);
        return;
    }
    // An answer given just before the bot exited is still its answer.
    if (found && links_[*found].ready) {
        auto answer = std::move(*links_[*found].ready);
        links_[*found].ready.reset();
        reply("OK", answer.lines);
        return;
    }
    if (!found || records_[*found].gone) {
        reply("DIED");
        return;
    }
    auto& link = links_[*found];
    if (link.exchanges.empty() || link.exchanges.back().abandoned) {
        // Nothing was sent that this read could be the answer to.
        reply("NO MESSAGE");
        return;
    }
    auto& current = link.exchanges.back();
    if (current.too_large) {
        // The answer went over its limit before the server asked. The exchange is kept as
        // abandoned, so that the rest of that output is not put down to a later message.
        current.abandoned = true;
        link.init_refused = current.init;
        reply("REFUSED");
        fail_answer(*found);
        return;
    }
    const auto limit = current.init ? limits_.init_ms : limits_.turn_ms;
    PendingRead pending{*found, std::nullopt, 0};
    if (limit) {
        // Counted from the sending: with a limit of 200 ms, a read that comes 150 ms after it
        // leaves the bot 50. If the time has run out already, the next tick reports the timeout.
        // Without a limit there is no deadline and the read waits.
        pending.deadline = current.sent + std::chrono::milliseconds(*limit);
        pending.limit_ms = *limit;
    }
    pending_read_ = pending;
}

void Router::to_observer(const ServerMessage& m) {
    // The frame is one line; the message adds an empty line after it.
    std::size_t n = m.body.size();
    // Only empty lines at the end are dropped. What remains is joined with newlines between the
    // lines and none after the last.
    while (n > 0 && m.body[n - 1].empty()) {
        --n;
    }
    std::string frame;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            frame.push_back('\n');
        }
        frame += m.body[i];
    }
    if (fork_) {
        // In a fork the frame must match the recording before it is passed on. If it does not, the
        // server gets no reply, since the fork ends there.
        if (auto same = fork_->frame(frame); !same) {
            recording_mismatch(same.error());
            return;
        }
    }
    out_.emplace_back(route::Frame{std::move(frame)});
    reply("OK");
}

void Router::scores(const ServerMessage& m) {
    for (const auto& line : m.body) {
        // Split at the last space, so a name may hold spaces itself: "team one 12" gives "team
        // one" and 12. A line without a space is skipped.
        const auto space = line.rfind(' ');
        if (space == std::string::npos) {
            continue;
        }
        // stoll throws when there is no number or it does not fit. Such a line costs a warning,
        // and the others still count.
        try {
            scores_[line.substr(0, space)] = std::stoll(line.substr(space + 1));
        } catch (const std::exception&) {
            out_.emplace_back(
                route::Warn{fmt::format("unreadable score line from the server: \"{}\"", line)});
        }
    }
    scores_received_ = true;
    reply("OK");
}

// Matches one event of a bot's output with the message it belongs to. A bot answers its messages
// in order, so the event belongs to the oldest exchange still in the list, which may be one the
// server has given up on.
void Router::answer_event(std::size_t bot, AnswerEvent event, TimePoint now) {
    auto& link = links_[bot];
    if (link.exchanges.empty()) {
        if (event.kind != AnswerEvent::Kind::Ended) {
            record(bot,
                   event.kind == AnswerEvent::Kind::Answer ? IoKind::UnrequestedAnswer
                                                           : IoKind::UnrequestedOutput,
                   "");
        }
        return;
    }
    Exchange& front = link.exchanges.front();
    // A read is about the newest message. Only when that is the sole exchange can this event
    // settle it; otherwise the output still belongs to an earlier one.
    const bool is_pending_read =
        pending_read_ && pending_read_->bot == bot && link.exchanges.size() == 1;
    // Messages from the scripted turns carry their recorded answer, which sends their events down
    // a path of their own, even when the match has gone on to live turns meanwhile.
    if (front.recorded) {
        catch_up_event(bot, event, is_pending_read, now);
        return;
    }
    switch (event.kind) {
    case AnswerEvent::Kind::TooLarge:
        // The failure of this message has been counted already; a refusal on top would count it
        // twice.
        if (front.abandoned) {
            return;
        }
        ++records_[bot].refused;
        // The record names the turn of the message the answer belongs to.
        out_.emplace_back(route::Record{
            bot, IoEntry{front.turn, IoKind::Refused, std::to_string(limits_.answer_bytes), {}}});
        if (is_pending_read) {
            front.abandoned = true;
            link.init_refused = front.init;
            reply_pending("REFUSED");
            fail_answer(bot);
            pump(now);
        } else {
            front.too_large = true;
        }
        return;
    case AnswerEvent::Kind::Ended:
        link.exchanges.pop_front();
        return;
    case AnswerEvent::Kind::Answer:
        break;
    }
    // A copy, because pop_front destroys the element that front refers to.
    const Exchange done = front;
    link.exchanges.pop_front();
    // Added before the test for late answers, so they count in the statistics with their true
    // time: with a limit of 200 ms, an answer after 350 adds 350.
    const double elapsed = ms_between(done.sent, now);
    (done.init ? records_[bot].init_ms : records_[bot].turn_ms).add(static_cast<float>(elapsed));
    if (done.abandoned) {
        out_.emplace_back(route::Record{
            bot, IoEntry{done.turn, IoKind::LateDiscarded, fmt::format("{:.1f}", elapsed), {}}});
        if (link.released) {
            // bot_output_closed compares this with the time of the close to tell whether the
            // answers had been held in a buffer.
            link.late_after_release = now;
        }
        return;
    }
    // An answer that was not given up on breaks the row of failures, so scattered timeouts do not
    // add up to a stop.
    link.failures_in_a_row = 0;
    // Recorded with a copy of the lines before check_answer may take some out: the transcript
    // shows what the bot wrote, and the server gets what is left.
    out_.emplace_back(route::Record{
        bot, IoEntry{done.turn, IoKind::Answered, fmt::format("{:.1f}", elapsed), event.lines}});
    if (done.init) {
        // Kept for server_log_line, which quotes it when the server cannot read a class from it.
        link.init_answer = event.lines;
    } else {
        check_answer(bot, done.turn, event.lines);
    }
    if (is_pending_read) {
        reply_pending("OK", event.lines);
        pump(now);
    } else {
        // The server has not asked yet. The answer waits here until read_player hands it over, or
        // is thrown away when the next message is sent.
        link.ready = ReadyAnswer{std::move(event.lines), done.turn};
    }
}

// Every line is read as the server reads it; a line that gives it no order is noted, since
// the server drops it without a word. Empty lines are no orders and no mistake either. Past
// their limits, the notes are counted in one record and the debug drawings are not passed on,
// so that no bot can fill the disk with its transcript or the replay.
void Router::check_answer(std::size_t bot, std::uint32_t turn, std::vector<std::string>& lines) {
    std::uint64_t notes = 0;
    std::uint64_t drawings = 0;
    std::uint64_t dropped = 0;
    // The index where the next line that stays will go. Lines before it are settled, and the
    // answer is filtered in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        if (line.find_first_not_of(" \t") != std::string::npos) {
            const auto orders = arena::parse_orders(line);
            if (!orders.dots.empty() || !orders.lines.empty()) {
                // Counts lines that draw, not single dots or strokes. With a limit of 2 the third
                // such line is dropped whole.
                if (++drawings > limits_.drawings_per_turn) {
                    ++dropped;
                    continue;
                }
            } else if (!orders.move && !orders.shoot && !orders.ping) {
                ++records_[bot].not_understood;
                if (++notes <= limits_.notes_per_answer) {
                    // The number is the line's place in the bot's own answer, counted from 1,
                    // whatever has been dropped before it. The line itself stays in the answer.
                    out_.emplace_back(route::Record{bot, IoEntry{turn,
                                                                 IoKind::NotUnderstood,
                                                                 not_understood_detail(i + 1, line),
                                                                 {}}});
                }
            }
        }
        // Closes the gaps left by dropped lines. If the second of three lines is dropped, the
        // third moves from index 2 to 1 and kept ends at 2. A line already in its place is not
        // moved onto itself.
        if (kept != i) {
            lines[kept] = std::move(line);
        }
        ++kept;
    }
    lines.resize(kept);
    // With a limit of 10 and 13 such lines, ten are noted one by one and this record says 3.
    // not_understood has counted all 13.
    if (notes > limits_.notes_per_answer) {
        const auto more = notes - limits_.notes_per_answer;
        records_[bot].notes_dropped += more;
        out_.emplace_back(
            route::Record{bot, IoEntry{turn, IoKind::NotesCut, std::to_string(more), {}}});
    }
    if (dropped > 0) {
        records_[bot].drawings_dropped += dropped;
        out_.emplace_back(route::Record{
            bot,
            IoEntry{turn,
                    IoKind::DrawingsDropped,
                    fmt::format("drawings_per_turn = {}: {}", limits_.drawings_per_turn, dropped),
                    {}}});
    }
}

void Router::fail_answer(std::size_t bot) {
    auto& r = records_[bot];
    // The failure that brings the count to failures_before_kill stops the bot; earlier ones only
    // count. A bot that is gone already is left as it is.
    if (++links_[bot].failures_in_a_row < failures_before_kill || r.gone) {
        return;
    }
    record(bot, IoKind::Stopped, std::to_string(failures_before_kill));
    r.killed_by_runner = true;
    // Set directly and not through bot_gone, which would pump. The callers either pump after this
    // or are themselves run by the pump.
    r.gone = true;
    if (pending_read_ && pending_read_->bot == bot) {
        reply_pending("DIED");
    }
    // Its input is closed first: a program that kept its answers in a buffer hands them over
    // as it ends, which tells its author why they never came.
    release(bot);
}

void Router::bot_gone(std::size_t bot, TimePoint now) {
    auto& r = records_[bot];
    // The closed output and the exit both lead here, in either order, and only the first has an
    // effect. With no read pending nothing is sent; the server learns of the end when it next
    // turns to the bot.
    if (r.gone) {
        return;
    }
    r.gone = true;
    if (pending_read_ && pending_read_->bot == bot) {
        // On a scripted turn the server must not hear of the program's end. The end is compared
        // with the recording, and the server gets the recorded outcome.
        if (links_[bot].catching_up) {
            links_[bot].catching_up = false;
            caught_up(bot, links_[bot].exchanges.back(), RecordedAnswer::End::Died, {});
            reply_recorded(bot);
        } else {
            reply_pending("DIED");
        }
        pump(now);
    }
}

void Router::reply(std::string_view status, const std::vector<std::string>& body) {
    // The server has its answer: from now on it is its turn to speak.
    last_server_activity_ = now_;
    out_.emplace_back(route::ToServer{format_reply(status, body)});
}

void Router::reply_pending(std::string_view status, const std::vector<std::string>& body) {
    // The read has to be cleared for the queue to move again, as pump handles nothing while one is
    // pending.
    pending_read_.reset();
    reply(status, body);
}

void Router::record(std::size_t bot, IoKind kind, std::string detail,
                    std::vector<std::string> lines) {
    // Stamps the current turn. Where an event belongs to an earlier message, the callers build the
    // entry themselves with that message's turn.
    out_.emplace_back(
        route::Record{bot, IoEntry{current_turn_, kind, std::move(detail), std::move(lines)}});
}

// A message the recording answers. The program, if it can still be sent anything, gets it
// as in a match, and the server hears from the recording only once the program has answered.
void Router::scripted_to_player(std::size_t bot, const ServerMessage& m, bool init,
                                std::uint32_t turn, TimePoint now) {
    // There are three results: an error when the message does not fit the recording, which ends
    // the fork; no answer when the bot was out of the match by then; or the recorded answer.
    auto recorded = fork_->message(bot, turn, init, m.body);
    if (!recorded) {
        recording_mismatch(fmt::format("{}: {}", records_[bot].name, recorded.error()));
        return;
    }
    current_turn_ = turn;
    auto& link = links_[bot];
    auto& r = records_[bot];
    // Remembered for the read that may follow, which scripted_read then answers with DIED as well.
    link.scripted_out = !*recorded;
    if (!*recorded) {
        reply("DIED");
        return;
    }
    if (link.ready) {
        record(bot, IoKind::UnreadDiscarded, "");
        link.ready.reset();
    }
    record(bot, IoKind::Received, init ? "INIT" : "TURN", m.body);
    keep_last_message(bot, init, m.body);
    r.received_any = true;
    link.last_was_init = init;
    if (init) {
        link.init_timed_out = false;
        link.init_refused = false;
        link.init_answer.clear();
    }
    link.scripted_reply = std::move(**recorded);
    // Without a running program the recording speaks alone, and the read is answered without
    // waiting.
    if (link.has_program && !r.gone && link.input_open) {
        out_.emplace_back(route::ToBot{bot, format_bot_message(m.body)});
        link.exchanges.push_back(Exchange{turn, init, now});
        // Besides serving the comparison, this marks the exchange as a scripted one, which is how
        // answer_event knows where to send its events.
        link.exchanges.back().recorded = link.scripted_reply;
        // Output that went over the limit before this message was sent starts its answer.
        link.exchanges.back().too_large =
            link.exchanges.size() == 1 && link.answers.in_refused_answer();
        link.catching_up = true;
        ++r.catch_up->messages;
    }
    reply("OK");
}

void Router::scripted_read(std::size_t bot) {
    auto& link = links_[bot];
    if (!link.scripted_reply) {
        reply("DIED");
        return;
    }
    // Still set when the program has not finished with this message. Otherwise the comparison is
    // done, or there is no program, and the recorded reply goes out below.
    if (link.catching_up) {
        auto& current = link.exchanges.back();
        if (records_[bot].gone) {
            link.catching_up = false;
            caught_up(bot, current, RecordedAnswer::End::Died, {});
        } else if (current.too_large) {
            current.abandoned = true;
            link.catching_up = false;
            caught_up(bot, current, RecordedAnswer::End::Refused, {});
            // The server gets its reply before the program is judged. fail_answer may release the
            // program, but the following scripted turns are still answered from the recording.
            reply_recorded(bot);
            fail_answer(bot);
            return;
        } else {
            const auto limit = current.init ? limits_.init_ms : limits_.turn_ms;
            // The program has the same time as on a live turn. The recorded reply follows when it
            // answers, fails or runs out of time.
            PendingRead pending{bot, std::nullopt, 0};
            if (limit) {
                pending.deadline = current.sent + std::chrono::milliseconds(*limit);
                pending.limit_ms = *limit;
            }
            pending_read_ = pending;
            return;
        }
    }
    reply_recorded(bot);
}

// Does for scripted messages what answer_event does for live ones. The program's answer is
// compared and not passed to the server, and its time does not enter the statistics.
void Router::catch_up_event(std::size_t bot, const AnswerEvent& event, bool is_pending_read,
                            TimePoint now) {
    auto& link = links_[bot];
    Exchange& front = link.exchanges.front();
    switch (event.kind) {
    case AnswerEvent::Kind::TooLarge:
        if (front.abandoned) {
            return;
        }
        if (is_pending_read) {
            front.abandoned = true;
            link.catching_up = false;
            caught_up(bot, front, RecordedAnswer::End::Refused, {});
            reply_recorded(bot);
            fail_answer(bot);
            pump(now);
        } else {
            // Not asked for yet. If the output is still running when the read comes, scripted_read
            // deals with it; if it ends before, the case below does.
            front.too_large = true;
        }
        return;
    case AnswerEvent::Kind::Ended: {
        // A refused answer that ended before the server asked for it.
        const Exchange done = front;
        link.exchanges.pop_front();
        // Asked after the pop: an exchange still in the list is a newer message, which the end of
        // an older answer must not settle.
        if (!done.abandoned && link.catching_up && link.exchanges.empty()) {
            link.catching_up = false;
            caught_up(bot, done, RecordedAnswer::End::Refused, {});
        }
        return;
    }
    case AnswerEvent::Kind::Answer:
        break;
    }
    const Exchange done = front;
    link.exchanges.pop_front();
    if (done.abandoned) {
        out_.emplace_back(
            route::Record{bot, IoEntry{done.turn,
                                       IoKind::LateDiscarded,
                                       fmt::format("{:.1f}", ms_between(done.sent, now)),
                                       {}}});
        return;
    }
    link.failures_in_a_row = 0;
    link.catching_up = false;
    caught_up(bot, done, RecordedAnswer::End::Answered, event.lines);
    // If the server has not asked yet, nothing is sent. With catching_up cleared, scripted_read
    // will reply without waiting.
    if (is_pending_read) {
        reply_recorded(bot);
        pump(now);
    }
}

void Router::catch_up_timeout(TimePoint now) {
    const std::size_t bot = pending_read_->bot;
    auto& link = links_[bot];
    // Marked so that a late answer is recorded as discarded and not compared a second time. The
    // timeout counts towards the row of failures but not in the bot's timeouts, which follow the
    // recording.
    link.exchanges.back().abandoned = true;
    link.catching_up = false;
    caught_up(bot, link.exchanges.back(), RecordedAnswer::End::Timeout, {});
    reply_recorded(bot);
    fail_answer(bot);
    pump(now);
}

// What the program did with a recorded message, beside what the recording says: the first
// answer of its own that differs is the turn its author wants to see.
void Router::caught_up(std::size_t bot, const Exchange& done, RecordedAnswer::End end,
                       const std::vector<std::string>& lines) {
    // Has a value for each exchange made by scripted_to_player, the only kind that may be passed
    // in here.
    const RecordedAnswer& recorded = *done.recorded;
    // An equal end is enough unless both are answers, whose lines must match exactly. A timeout
    // recorded as a timeout is no difference.
    if (end == recorded.end && (end != RecordedAnswer::End::Answered || lines == recorded.lines)) {
        return;
    }
    std::string what;
    switch (end) {
    case RecordedAnswer::End::Answered:
        what = "answered";
        break;
    case RecordedAnswer::End::Timeout:
        what = fmt::format("no answer within {} ms",
                           (done.init ? limits_.init_ms : limits_.turn_ms).value_or(0));
        break;
    case RecordedAnswer::End::Refused:
        what = fmt::format("answer over {} bytes", limits_.answer_bytes);
        break;
    case RecordedAnswer::End::Died:
        what = "the program ended";
        break;
    }
    auto& catch_up = *records_[bot].catch_up;
    ++catch_up.differ;
    // Each difference is counted and recorded, but only the first one keeps its turn and its text
    // for the results.
    if (!catch_up.first_turn) {
        catch_up.first_turn = done.turn;
        catch_up.first_what = what;
    }
    out_.emplace_back(route::Record{bot, IoEntry{done.turn, IoKind::CatchUpDiffers, what, lines}});
}

// The server gets what the recording says it got, and the bot's record and counts say so as
// they said then.
void Router::reply_recorded(std::size_t bot) {
    auto& link = links_[bot];
    auto& r = records_[bot];
    // Taken out of the link before replying, so that one recorded answer serves one read.
    const RecordedAnswer answer = std::move(*link.scripted_reply);
    link.scripted_reply.reset();
    // The read may be waiting or may be answered on the spot. Only a waiting one has to be
    // cleared, and send picks the fitting call.
    const bool pending = pending_read_ && pending_read_->bot == bot;
    const auto send = [&](std::string_view status, const std::vector<std::string>& body = {}) {
        if (pending) {
            reply_pending(status, body);
        } else {
            reply(status, body);
        }
    };
    switch (answer.end) {
    case RecordedAnswer::End::Answered: {
        record(bot, IoKind::Answered, answer.detail, answer.lines);
        char* end = nullptr;
        // The recorded detail starts with the time in milliseconds, such as "3.1". If no number
        // can be read, end stays at the start of the text and no time is added.
        const float ms = std::strtof(answer.detail.c_str(), &end);
        if (end != answer.detail.c_str()) {
            (link.last_was_init ? r.init_ms : r.turn_ms).add(ms);
        }
        // The server gets what the checks leave of the answer, as it did then.
        auto lines = answer.lines;
        if (link.last_was_init) {
            link.init_answer = lines;
        } else {
            // Works on a copy, after the whole answer has gone into the transcript. Notes and
            // dropped drawings are counted again just as for a live answer.
            check_answer(bot, current_turn_, lines);
        }
        send("OK", lines);
        break;
    }
    case RecordedAnswer::End::Timeout:
        ++r.timeouts;
        record(bot, IoKind::Timeout, answer.detail);
        // Set as on a live turn, so that server_log_line finds the same reason if the server then
        // drops the bot.
        link.init_timed_out = link.last_was_init;
        send("TIMEOUT");
        break;
    case RecordedAnswer::End::Refused:
        ++r.refused;
        record(bot, IoKind::Refused, answer.detail);
        link.init_refused = link.last_was_init;
        send("REFUSED");
        break;
    case RecordedAnswer::End::Died:
        send("DIED");
        break;
    }
}

void Router::recording_mismatch(std::string text) {
    // The server gets no reply. The caller learns from this action why the fork cannot go on.
    out_.emplace_back(route::RecordingMismatch{
        fmt::format("the recording is not of this game: {}", std::move(text))});
    // Nothing more is routed: the fork is over.
    stopped_ = true;
    pending_read_.reset();
}

} // namespace gridarena
