/*
 * Plays one match of the engine in-process, answering each message the engine would otherwise send
 * to a runner. The engine stops at a message until it is given a reply; advance() replies to those
 * it can settle itself and returns a question when a seat's bot has to decide. The caller then
 * gives answer() or answer_action() and calls advance() again, until it returns nothing. The
 * engine's log comes back through LogLines to on_log_line, which counts deaths and refused orders.
 * The replay functions feed recorded replies to fresh matches and measure the processor time used.
 */
#include "env_match.hpp"

#include "protocol/orders.hpp"
#include "run/bot_environment.hpp"

#include <algorithm>
#include <sstream>
#include <time.h>

namespace gridarena::env {

namespace {

// The runner name a TO PLAYER or READ PLAYER header is addressed to.
std::string_view addressee(std::string_view header, std::string_view prefix) {
    // The header must start with the prefix, which the callers test first. With nothing after the
    // name, find gives npos and substr takes the whole rest: "TO PLAYER a_1" gives "a_1".
    std::string_view rest = header.substr(prefix.size());
    return rest.substr(0, rest.find(' '));
}

// The answer as the runner hands it on: its lines up to a "." line, a carriage return before
// each line end dropped, each line ended by a line feed; its size is what the runner holds
// against the answer size limit.
void answer_body(std::string_view text, std::string& body) {
    // The body is emptied before the text is read, so the text must not be a view into it. As an
    // example, "a\r\nb\n.\nc" becomes "a\nb\n", and a last line without a line feed gets one.
    body.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Tested after the carriage return is dropped, so ".\r\n" ends the answer too.
        if (line == ".") {
            break;
        }
        body += line;
        body += '\n';
        start = end + 1;
    }
}

// Lines that give the server no order, as the runner counts them.
int lines_not_understood(std::string_view body) {
    int count = 0;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line = body.substr(start, end - start);
        start = end == std::string_view::npos ? body.size() : end + 1;
        // Blank lines are passed over: they count neither as orders nor as mistakes.
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        // Each line is parsed alone, so that one good line does not hide a bad one beside it. A
        // line counts only if the parser finds nothing at all in it.
        const arena::TurnOrders orders = arena::parse_orders(line);
        if (!orders.move && !orders.shoot && !orders.ping && orders.dots.empty() &&
            orders.lines.empty()) {
            ++count;
        }
    }
    return count;
}

// The configuration reply the runner would give for these settings.
std::string configuration_of(const EnvSettings& settings) {
    // Names a and b, map m, 100 turns and seed 7 give "a b\nm 100 7\n". Spaces and line feeds are
    // the only separators, which is why create() refuses names that contain them.
    std::string names;
    for (const std::string& name : settings.names) {
        names += (names.empty() ? "" : " ") + name;
    }
    return names + "\n" + settings.map_file + " " + std::to_string(settings.turns) + " " +
           std::to_string(settings.seed) + "\n";
}

constexpr std::string_view to_player = "TO PLAYER ";
constexpr std::string_view read_player = "READ PLAYER ";

} // namespace

std::expected<std::unique_ptr<EnvMatch>, std::string>
EnvMatch::create(const EnvSettings& settings) {
    if (settings.map_file.empty() ||
        settings.map_file.find_first_of(" \t\n\r") != std::string::npos) {
        return std::unexpected("the map file's name must be one word: \"" + settings.map_file +
                               "\"");
    }
    for (const std::string& name : settings.names) {
        if (name.empty() || name.find_first_of(" \t\n\r") != std::string::npos) {
            return std::unexpected("a bot name must be one word: \"" + name + "\"");
        }
    }
    // The programs start before the match and go into the EnvMatch constructor, which needs them
    // to decide which names get a seat. They must also be in place when the match starts, since
    // each log line is passed on to them.
    std::unique_ptr<ProgramSeats> programs;
    if (!settings.programs.empty()) {
        auto started =
            ProgramSeats::start(settings.programs, settings.limits, settings.turns, settings.seed,
                                server_bot_ids(settings.names, settings.seed));
        if (!started) {
            return std::unexpected(started.error());
        }
        programs = std::make_unique<ProgramSeats>(std::move(*started));
    }
    std::unique_ptr<EnvMatch> match(new EnvMatch(settings, std::move(programs)));
    const std::string configuration = configuration_of(settings);
    // The configuration goes in as if it were a reply from the runner. On failure the reason is in
    // the log, so the error quotes the log's tail.
    auto started = arena::SteppedMatch::start(arena::Reply{arena::ReplyStatus::Ok, configuration},
                                              match->log_stream_);
    if (!started) {
        return std::unexpected("the match cannot be set up; the server says:\n" +
                               match->log_.tail());
    }
    match->log_.set_up();
    match->match_ = std::make_unique<arena::SteppedMatch>(std::move(*started));
    match->configuration_ = configuration;
    match->keep_replies_ = settings.keep_replies;
    match->settings_ = settings;
    return match;
}

// Starts the next match in the same object, keeping the seats, views and settings apart from the
// seed. The ended match's frames, scores, configuration and replies move into previous_, replacing
// what was there before.
std::expected<void, std::string> EnvMatch::restart(std::int32_t seed) {
    previous_ = Ended{std::move(frames_), std::move(final_scores_), std::move(configuration_),
                      std::move(replies_)};
    // A moved-from container holds an unspecified value, so each one is cleared before it is used
    // again.
    frames_.clear();
    final_scores_.clear();
    replies_.clear();
    question_.reset();
    answered_ = false;
    answer_.clear();
    deaths_by_player_.clear();
    team_score_at_ = 0;
    for (std::size_t seat = 0; seat < seat_names_.size(); ++seat) {
        stats_[seat] = {};
        last_[seat].clear();
        if (views_[seat]) {
            views_[seat]->forget_match();
        }
    }
    settings_.seed = seed;
    // Seeded the same way as in the constructor, so a restart with a seed draws the same random
    // numbers as a new match with that seed.
    random_choice_.seed(static_cast<std::uint32_t>(seed));
    log_.clear();
    match_.reset();
    if (programs_) {
        // The old programs are let go before the new ones are started.
        programs_.reset();
        auto started = ProgramSeats::start(settings_.programs, settings_.limits, settings_.turns,
                                           seed, server_bot_ids(settings_.names, seed));
        if (!started) {
            return std::unexpected(started.error());
        }
        programs_ = std::make_unique<ProgramSeats>(std::move(*started));
    }
    // Built after settings_.seed is changed, so that the server gets the new seed.
    configuration_ = configuration_of(settings_);
    auto started = arena::SteppedMatch::start(arena::Reply{arena::ReplyStatus::Ok, configuration_},
                                              log_stream_);
    if (!started) {
        return std::unexpected("the match cannot be set up; the server says:\n" + log_.tail());
    }
    log_.set_up();
    match_ = std::make_unique<arena::SteppedMatch>(std::move(*started));
    return {};
}

// Uses the caller's terrains when given, so that several matches can share them, and otherwise
// makes its own. The log stream writes into log_, which hands whole lines back to this object.
EnvMatch::EnvMatch(const EnvSettings& settings, std::unique_ptr<ProgramSeats> programs)
    : terrains_(settings.terrains ? settings.terrains : std::make_shared<Terrains>()),
      programs_(std::move(programs)), log_(*this, settings.keep_log), log_stream_(&log_),
      keep_frames_(settings.keep_frames) {
    for (const std::string& name : settings.names) {
        // A bot played by a program gets no seat, so its messages fall through advance() to
        // reply_to(), which passes them to the programs.
        if (programs_ && programs_->owns(name)) {
            continue;
        }
        seat_index_.emplace(name, seat_names_.size());
        seat_names_.push_back(name);
    }
    stats_.resize(seat_names_.size());
    // At least one element, so that addressed_seat() has an entry to read at index 0 even when
    // there are no seats.
    seat_after_.resize(std::max<std::size_t>(seat_names_.size(), 1), 0);
    views_.resize(seat_names_.size());
    last_.resize(seat_names_.size());
    random_.resize(seat_names_.size());
    fixed_class_.resize(seat_names_.size());
    // Names without a seat are ignored, here and for the random bots. The random bots come second,
    // so a name in both lists ends up with the view that makes no grids.
    for (const std::string& name : settings.viewed) {
        if (const auto seat = seat_of(name)) {
            views_[*seat] = std::make_unique<BotView>(settings.shape);
        }
    }
    for (const std::string& name : settings.random_bots) {
        if (const auto seat = seat_of(name)) {
            // Its mask is read, never its grid.
            views_[*seat] = std::make_unique<BotView>(settings.shape, false);
            random_[*seat] = true;
        }
    }
    random_choice_.seed(static_cast<std::uint32_t>(settings.seed));
}

EnvMatch::~EnvMatch() = default;

// The server asks the bots in turn, each read after it was sent its message, in the same
// order every turn: the seat of the last message, or the one that came after it the last
// time, is mostly the one a message is for.
std::optional<std::size_t> EnvMatch::addressed_seat(std::string_view name) {
    const std::size_t last = last_addressed_;
    // With seats A, B, C, the last seat at 0 and every seat_after_ entry 0, the first message for
    // B misses and sets seat_after_[0] to 1, and the first for C sets seat_after_[1] to 2. From
    // then on A, B, C, A are all found here without a lookup. The guess is checked against the
    // name, so a wrong one only costs the lookup below. The size check covers a match with no
    // seats.
    for (std::size_t seat : {last, seat_after_[last]}) {
        if (seat < seat_names_.size() && seat_names_[seat] == name) {
            last_addressed_ = seat;
            return seat;
        }
    }
    const auto seat = seat_of(name);
    if (seat) {
        last_addressed_ = *seat;
        seat_after_[last] = *seat;
    }
    return seat;
}

std::optional<std::size_t> EnvMatch::seat_of(std::string_view name) const {
    const auto found = seat_index_.find(name);
    if (found == seat_index_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Answers the pending question for a random bot: always 1 to INIT, and otherwise one legal move
// and one legal act. It needs the seat's view to have taken the TURN message already, since the
// mask is read from it.
void EnvMatch::answer_randomly(std::size_t seat, bool init) {
    if (init) {
        answer("1\n");
        return;
    }
    const BotView& view = *views_[seat];
    mask_.resize(static_cast<std::size_t>(view.shape().mask_size()));
    view.fill_mask(mask_.data());
    // Draws evenly among the legal entries of mask_[from, to) and returns the index counted from
    // `from`. With nothing legal it returns 0 and uses up no random number.
    auto pick = [this](std::size_t from, std::size_t to) {
        int chosen = 0;
        std::uint32_t legal = 0;
        for (std::size_t i = from; i < to; ++i) {
            legal += mask_[i] != 0 ? 1 : 0;
        }
        if (legal == 0) {
            return chosen;
        }
        // The k-th legal one, k drawn among them.
        std::uint32_t k = random_choice_() % legal;
        for (std::size_t i = from; i < to; ++i) {
            // k goes down only on legal entries, because && skips the decrement on the others. For
            // the mask 1, 0, 1, 1 and k = 1, index 0 lowers k to 0, index 1 is skipped, and index
            // 2 is chosen.
            if (mask_[i] != 0 && k-- == 0) {
                chosen = static_cast<int>(i - from);
                break;
            }
        }
        return chosen;
    };
    const int move = pick(0, move_steps.size());
    const int act = pick(move_steps.size(), mask_.size());
    answer_action(move, act);
}

// Null for a seat that is neither viewed nor random. The seat must be a valid index.
const BotView* EnvMatch::view(std::size_t seat) const {
    return views_[seat].get();
}

std::map<std::string, std::int32_t> EnvMatch::scores() const {
    std::map<std::string, std::int32_t> scores;
    for (const auto& [owner, player] : match_->game().players) {
        scores[player.name] = player.score;
    }
    return scores;
}

// A message stays current until it is replied to. A TO PLAYER for a seat is therefore held without
// a reply while its question is open, and the next pass of the loop meets the same message again.
// Calling this again before an answer is given returns the same question; nothing is returned once
// the match has no more messages.
std::optional<Question> EnvMatch::advance() {
    while (const arena::Message* message = match_->message()) {
        const std::string& header = message->header;
        if (question_) {
            if (!answered_) {
                return question_;
            }
            // The pending TO PLAYER is delivered; its READ PLAYER fetches the answer.
            question_.reset();
            answered_ = false;
            reply(arena::Reply{arena::ReplyStatus::Ok, {}});
            continue;
        }
        if (header.starts_with(to_player)) {
            const std::string_view name = addressee(header, to_player);
            const auto seat = addressed_seat(name);
            if (seat && stats_[*seat].stopped) {
                // As the runner answers for a bot it has stopped.
                reply(arena::Reply{arena::ReplyStatus::Died, {}});
                continue;
            }
            if (seat) {
                // Kept beyond the message itself: read_answer() looks at it later to tell an
                // answer to INIT from an answer to a turn.
                last_[*seat] = message->body;
                const bool init = message->body.starts_with("INIT");
                if (!init) {
                    ++stats_[*seat].turns;
                }
                if (views_[*seat]) {
                    (void)(init ? views_[*seat]->init(last_[*seat], terrains_.get())
                                : views_[*seat]->turn(last_[*seat]));
                }
                question_ = Question{*seat, seat_names_[*seat], last_[*seat], init};
                // An answer given here sets answered_, so the next pass replies to the message
                // without returning to the caller.
                if (random_[*seat]) {
                    answer_randomly(*seat, init);
                } else if (init && fixed_class_[*seat] > 0) {
                    answer(std::to_string(fixed_class_[*seat]) + "\n");
                }
                continue;
            }
        } else if (header.starts_with(read_player)) {
            if (const auto seat = addressed_seat(addressee(header, read_player))) {
                reply(read_answer(*seat));
                continue;
            }
        }
        reply(reply_to(*message));
    }
    return std::nullopt;
}

// Every reply advance() gives goes through here, so replies_ holds them in the order replay() has
// to feed them back. The copy is stored before the reply is moved into the match.
void EnvMatch::reply(arena::Reply reply) {
    if (keep_replies_) {
        replies_.push_back(reply);
    }
    match_->reply(std::move(reply));
}

namespace {

// A log nobody reads.
class Discard final : public std::streambuf {
protected:
    // Both functions report success, since a failure would set the stream's error state.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

// Runs a match again from its configuration and recorded replies, with no bots and no views, so
// the time is mainly the engine's own. It is this thread's processor time, which leaves out
// waiting, and it includes setting the match up. A configuration that does not start gives zero
// messages.
Replayed replay(const std::string& configuration, const std::vector<arena::Reply>& replies) {
    Discard discard;
    std::ostream log(&discard);
    Replayed replayed;
    const double start = thread_cpu_seconds();
    auto match =
        arena::SteppedMatch::start(arena::Reply{arena::ReplyStatus::Ok, configuration}, log);
    if (match) {
        std::size_t next = 0;
        while (match->message() != nullptr) {
            ++replayed.messages;
            match->reply(next < replies.size() ? replies[next++] : arena::Reply{});
        }
    }
    replayed.cpu_seconds = thread_cpu_seconds() - start;
    return replayed;
}

// Replays several matches on one thread, switching to the next each time a READ PLAYER has been
// answered, much as matches stepped together take turns. The counts and the time are for all of
// them together.
Replayed replay_side_by_side(const std::vector<Recorded>& matches) {
    Discard discard;
    std::ostream log(&discard);
    Replayed replayed;
    const double start = thread_cpu_seconds();
    std::vector<arena::SteppedMatch> playing;
    std::vector<std::size_t> next(matches.size(), 0);
    // Maps a place in `playing` to its index in `matches`, as a match that fails to start is left
    // out. If the second of three fails, playing[1] is matches[2] and rows[1] is 2.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        auto match = arena::SteppedMatch::start(
            arena::Reply{arena::ReplyStatus::Ok, *matches[i].configuration}, log);
        if (match) {
            playing.push_back(std::move(*match));
            rows.push_back(i);
        }
    }
    // Goes round until a full pass finds no match with a message left.
    for (bool any = true; any;) {
        any = false;
        for (std::size_t k = 0; k < playing.size(); ++k) {
            const std::vector<arena::Reply>& replies = *matches[rows[k]].replies;
            std::size_t& at = next[rows[k]];
            while (const arena::Message* message = playing[k].message()) {
                any = true;
                ++replayed.messages;
                const bool read = message->header.starts_with(read_player);
                playing[k].reply(at < replies.size() ? replies[at++] : arena::Reply{});
                if (read) {
                    break;
                }
            }
        }
    }
    replayed.cpu_seconds = thread_cpu_seconds() - start;
    return replayed;
}

// The change in the team's score since the last call, so each call uses up what it reports: scores
// of 3 and then 7 give 3 and then 4. A team name that matches no player counts as a score of 0.
double EnvMatch::team_reward() {
    std::int32_t score = 0;
    for (const auto& [owner, player] : match_->game().players) {
        if (player.name == team_) {
            score = player.score;
        }
    }
    return static_cast<double>(score - std::exchange(team_score_at_, score));
}

// Takes an answer as free text. It is marked as not understood yet, so read_answer() will parse it
// and count the lines that give no order.
void EnvMatch::answer(std::string_view text) {
    answer_body(text, answer_);
    answer_understood_ = false;
    answered_ = true;
}

// Takes an answer as an action, which the seat's view turns into order lines; a seat without a
// view answers with nothing. Since the view wrote the lines, read_answer() does not parse them
// again. Without a pending question this does nothing.
void EnvMatch::answer_action(int move, int act) {
    if (!question_) {
        return;
    }
    if (const BotView* view = views_[question_->seat].get()) {
        view->write_orders(move, act, answer_);
    } else {
        answer_.clear();
    }
    answer_understood_ = true;
    answered_ = true;
}

// The reply to a seat's READ PLAYER: its answer, or, over the answer size limit, the runner's
// refusal; too many refusals in a row stop the bot, as the runner stops a program.
arena::Reply EnvMatch::read_answer(std::size_t seat) {
    SeatStats& stats = stats_[seat];
    // The limit is on the body as answer_body() left it, and an answer of exactly the limit
    // passes.
    if (answer_.size() > settings_.limits.router.answer_bytes) {
        answer_.clear();
        ++stats.too_large;
        if (++stats.too_large_in_a_row >= failures_before_kill) {
            stats.stopped = true;
        }
        return arena::Reply{arena::ReplyStatus::Failed, {}};
    }
    // One answer within the limit starts the count again, so only an unbroken run of refusals
    // stops the bot.
    stats.too_large_in_a_row = 0;
    // The answer to INIT is a class number and not orders, so it is left out of the count.
    if (!answer_understood_ && !last_[seat].starts_with("INIT")) {
        stats.not_understood += lines_not_understood(answer_);
    }
    arena::Reply reply{arena::ReplyStatus::Ok, std::move(answer_)};
    answer_.clear();
    return reply;
}

// Handles what advance() does not settle through a seat. Messages of other kinds get an empty Ok,
// which lets the match go on.
arena::Reply EnvMatch::reply_to(const arena::Message& message) {
    const std::string& header = message.header;
    if (header == "TO OBSERVER") {
        if (keep_frames_) {
            // Only the first line of the body is a frame; without a line feed, the whole body is.
            frames_.push_back(message.body.substr(0, message.body.find('\n')));
        }
    } else if (header == "SCORES") {
        std::istringstream lines(message.body);
        for (std::string line; std::getline(lines, line);) {
            // Split at the last space, so "red 12" gives red the score 12, and a name may itself
            // contain spaces. Lines without a space are skipped.
            const std::size_t space = line.rfind(' ');
            if (space != std::string::npos) {
                final_scores_[line.substr(0, space)] = std::stoll(line.substr(space + 1));
            }
        }
    } else if (programs_ && (header.starts_with(to_player) || header.starts_with(read_player))) {
        return programs_->exchange(message);
    } else if (header.starts_with(to_player) || header.starts_with(read_player)) {
        // A bot nobody plays: as the runner answers for a bot that is gone.
        return arena::Reply{arena::ReplyStatus::Died, {}};
    }
    return arena::Reply{arena::ReplyStatus::Ok, {}};
}

// Reads the counts out of the engine's log text, so the wording matched here must stay the same as
// the engine's. "Bot a_1 died" must match to its end, while refusals are known by how they begin.
void EnvMatch::on_log_line(std::string_view line) {
    if (programs_) {
        programs_->log_line(std::string(line));
    }
    if (!line.starts_with("Bot ")) {
        return;
    }
    const std::string_view rest = line.substr(4);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
        return;
    }
    const std::string_view after = rest.substr(space);
    const bool refused = after.starts_with(" failed to ") || after.starts_with(" tried to ping");
    const bool died = after == " died";
    if (!refused && !died) {
        return;
    }
    const std::string_view name = rest.substr(0, space);
    if (died) {
        // The player is the name up to its last underscore, so "my_team_2" counts for "my_team".
        // This is done before the seat lookup, so deaths of bots without a seat count as well.
        ++deaths_by_player_[std::string(name.substr(0, name.rfind('_')))];
    }
    if (const auto seat = seat_of(rest.substr(0, space))) {
        (refused ? stats_[*seat].refused : stats_[*seat].deaths) += 1;
    }
}

EnvMatch::LogLines::int_type EnvMatch::LogLines::overflow(int_type c) {
    // An end-of-file argument carries no character, so there is nothing to take.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char ch = traits_type::to_char_type(c);
        take(std::string_view(&ch, 1));
    }
    return traits_type::not_eof(c);
}

std::streamsize EnvMatch::LogLines::xsputn(const char* s, std::streamsize n) {
    take(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
}

// Receives the log in pieces of any size and passes on each whole line without its line feed.
// After "Bot a_1 " and then "died\nBot", the owner has been given "Bot a_1 died" and line_ holds
// "Bot".
void EnvMatch::LogLines::take(std::string_view piece) {
    if (keep_) {
        text_ += piece;
    }
    if (keep_tail_) {
        tail_ += piece;
        // The tail may grow to twice tail_keep before it is cut back to tail_keep, so the text is
        // not shifted on every write.
        if (tail_.size() > 2 * tail_keep) {
            tail_.erase(0, tail_.size() - tail_keep);
        }
    }
    // The engine writes a line at a time: whole lines are read where they are.
    while (!piece.empty()) {
        const std::size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
            line_ += piece;
            return;
        }
        if (line_.empty()) {
            owner_.on_log_line(piece.substr(0, end));
        } else {
            line_ += piece.substr(0, end);
            owner_.on_log_line(line_);
            line_.clear();
        }
        piece.remove_prefix(end + 1);
    }
}

} // namespace gridarena::env
