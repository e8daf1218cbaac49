#pragma once

#include "common/process.hpp"
#include "run/answer_times.hpp"
#include "run/fork_script.hpp"
#include "run/io_record.hpp"
#include "run/wire.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace gridarena {

using TimePoint = std::chrono::steady_clock::time_point;

/// The rules of the exchange that come from the match's limits.
struct RouterLimits {
    std::optional<int> init_ms; // nullopt: wait as long as it takes
    std::optional<int> turn_ms;
    std::uint64_t answer_bytes = 65536;
    /// How long the server may send nothing while no bot is thinking; nullopt: forever.
    std::optional<std::chrono::milliseconds> server_silence;
    /// "Line N not understood" records kept per answer, and debug drawings passed on.
    std::uint64_t notes_per_answer = 20;
    std::uint64_t drawings_per_turn = 500;
};

/// Failed answers in a row after which a bot is stopped for good: it is either stuck or
/// flooding, and waiting for it would only slow every later turn.
constexpr int failures_before_kill = 3;

/// In a fork, how a program's answers to the recorded messages before the fork turn compare
/// with the recorded answers.
struct CatchUp {
    int messages = 0; // recorded messages the program was given
    int differ = 0;   // answers of its own that were not the recorded ones
    std::optional<std::uint32_t> first_turn;
    std::string first_what; // "answered", "no answer within 200 ms", "the program ended"
};

/// What the router knows about one bot when the match is over.
struct BotRecord {
    std::string name;
    bool gone = false; // can take no further part: exited, stopped or lost its output
    bool killed_by_runner = false;
    bool ended_early = false;
    bool received_any = false; // was sent at least one message
    bool closed_input = false; // closed its standard input while the match went on
    int timeouts = 0;
    int refused = 0;
    int not_understood = 0; // answer lines the server cannot read
    /// Orders the game refused, by order and reason: "move: too far" 10, "shoot: cooldown" 2.
    std::map<std::string, int> refused_orders;
    std::uint64_t notes_dropped = 0;          // "not understood" records past notes_per_answer
    std::uint64_t drawings_dropped = 0;       // debug drawings past drawings_per_turn, not drawn
    std::optional<std::string> lost_at_init;  // "turn 0: no answer within 2000 ms"
    std::optional<std::string> never_entered; // the server's reason
    /// The last message it was sent, less the run's map when it held it (the first INIT holds
    /// the whole map, the same for every bot): last_message_text() puts it back.
    std::optional<std::string> last_message;
    std::shared_ptr<const std::string> last_message_map; // the map's lines, one copy for all
    std::size_t last_message_map_at = 0;                 // where in last_message they go
    [[nodiscard]] std::optional<std::string> last_message_text() const;
    std::string unfinished_output; // printed before the output closed, without its "." line
    /// Answers that timed out with lines come but no "." line after them.
    int unterminated = 0;
    /// Late answers came only once its input was closed, as the program ended: it had kept
    /// them in an output buffer it did not flush.
    bool answered_at_exit = false;
    AnswerTimeStats turn_ms = {}; // how long the TURN answers took, late ones too
    AnswerTimeStats init_ms = {}; // the same for INIT answers
    /// In a fork, for a bot played by a program.
    std::optional<CatchUp> catch_up;
};

/// What the router asks its loop to do, in the order given.
namespace route {
struct ToServer {
    std::string bytes; // a whole reply
};
struct ToBot {
    std::size_t bot;
    std::string bytes; // a whole message
};
/// Stop the bot's processes: at once, or after a grace period when it can no longer answer
/// and may leave by itself.
struct KillBot {
    std::size_t bot;
    bool at_once;
};
/// The bot can take no further part: close its input so that it may end by itself, and stop it
/// if it does not.
struct ReleaseBot {
    std::size_t bot;
};
struct Record {
    std::size_t bot;
    IoEntry entry;
};
/// One observer frame (one JSON line), for the replay and the live viewer.
struct Frame {
    std::string text;
};
/// The server said END: its input is closed, which is its answer.
struct CloseServerInput {};
/// Something about the server's messages the user should read.
struct Warn {
    std::string text;
};
/// The server cannot go on: the match has failed, for this reason.
struct ServerFailed {
    std::string text;
};
/// A fork's recording holds another message or frame than the server sends now: it is not a
/// recording of this game, and the fork stops.
struct RecordingMismatch {
    std::string text;
};
} // namespace route

using Action = std::variant<route::ToServer, route::ToBot, route::KillBot, route::ReleaseBot,
                            route::Record, route::Frame, route::CloseServerInput, route::Warn,
                            route::ServerFailed, route::RecordingMismatch>;
using Actions = std::vector<Action>;

/// The exchange between the server and the bots as a state machine: fed events and the time
/// at which they happened, it returns what is to be done. It owns no descriptor, process or
/// clock, so every rule (time limits, late answers, failures in a row, answer size, INIT or
/// TURN) can be driven from a test.
///
/// Given a fork's recording, it answers the server from the recording where the recording
/// says so (before the fork turn, and throughout for a bot kept recorded) and passes the same
/// messages to the bot's program, if it has one, under the same rules: the program's answer
/// is awaited, compared with the recorded one and dropped. The server waits for it, so that
/// the program comes to the fork turn with every message before it answered.
class Router {
public:
    Router(std::vector<std::string> bot_names, RouterLimits limits,
           std::optional<ForkScript> fork = std::nullopt);

    /// The configuration reply that opens the conversation.
    [[nodiscard]] Actions configure(std::string_view map, std::uint32_t turns, std::int32_t seed,
                                    TimePoint now);

    [[nodiscard]] Actions server_message(ServerMessage message, TimePoint now);
    /// A line of the server's log: some of them say a bot is out of the match, and why.
    [[nodiscard]] Actions server_log_line(const std::string& line, TimePoint now);
    [[nodiscard]] Actions bot_output(std::size_t bot, std::string_view bytes, TimePoint now);
    /// The bot's standard output has closed: it can never answer again.
    [[nodiscard]] Actions bot_output_closed(std::size_t bot, TimePoint now);
    /// The bot's standard input can no longer be written.
    [[nodiscard]] Actions bot_input_closed(std::size_t bot, TimePoint now);
    [[nodiscard]] Actions bot_exited(std::size_t bot, const ExitStatus& status, TimePoint now);
    [[nodiscard]] Actions tick(TimePoint now);
    /// The match is being stopped (interrupt, server gone): nothing more is routed, and bots
    /// that end from now on did not end early.
    void stop();
    /// The runner itself was held up until `now` (a live viewer paused the match): the
    /// server's silence counts from then.
    void held_until(TimePoint now);

    /// When `tick` has something to do next.
    [[nodiscard]] std::optional<TimePoint> next_deadline() const;

    [[nodiscard]] const std::vector<BotRecord>& bots() const { return records_; }
    [[nodiscard]] std::optional<std::size_t> find_bot(std::string_view name) const;
    [[nodiscard]] bool end_received() const { return end_received_; }
    [[nodiscard]] bool scores_received() const { return scores_received_; }
    [[nodiscard]] const std::map<std::string, std::int64_t>& scores() const { return scores_; }
    [[nodiscard]] std::uint32_t current_turn() const { return current_turn_; }

private:
    // One message sent to a bot whose answer has not been read yet. Answers come back in the
    // order the messages went out.
    struct Exchange {
        std::uint32_t turn = 0;
        bool init = false;
        TimePoint sent;
        bool abandoned = false; // the server was already told (timeout or refusal)
        bool too_large = false; // the answer went over the limit before the server asked for it
        std::optional<RecordedAnswer> recorded =
            std::nullopt; // a fork's catch-up: what the program must match
    };
    struct ReadyAnswer {
        std::vector<std::string> lines;
        std::uint32_t turn = 0;
    };
    struct BotLink {
        AnswerReader answers{0};
        std::deque<Exchange> exchanges;
        std::optional<ReadyAnswer> ready;
        bool input_open = true;
        int failures_in_a_row = 0;
        bool last_was_init = false;
        bool init_timed_out = false; // the last INIT's answer
        bool init_refused = false;
        std::vector<std::string> init_answer;
        bool stopped_by_runner = false; // killed because it cannot take part any more
        // The turn in which its output closed: a program that ends closes it at once, while
        // the runner may learn of the exit turns later.
        std::optional<std::uint32_t> output_closed_turn;
        bool released = false; // its input was closed because it can take no further part
        std::optional<TimePoint> late_after_release; // when a late answer came after that
        bool has_program = true;
        // A fork: the server's current message is answered from the recording, with this.
        std::optional<RecordedAnswer> scripted_reply;
        bool scripted_out = false; // the recording had the bot out for the current message
        bool catching_up = false;  // the program's answer to the current message is awaited
    };
    struct PendingRead {
        std::size_t bot;
        std::optional<TimePoint> deadline;
        int limit_ms = 0;
    };

    void pump(TimePoint now);
    void handle(const ServerMessage& m, TimePoint now);
    void to_player(const ServerMessage& m, TimePoint now);
    void read_player(const ServerMessage& m);
    void to_observer(const ServerMessage& m);
    void scores(const ServerMessage& m);
    void answer_event(std::size_t bot, AnswerEvent event, TimePoint now);
    void fail_answer(std::size_t bot);
    void bot_gone(std::size_t bot, TimePoint now);
    void reply(std::string_view status, const std::vector<std::string>& body = {});
    void reply_pending(std::string_view status, const std::vector<std::string>& body = {});
    void record(std::size_t bot, IoKind kind, std::string detail,
                std::vector<std::string> lines = {});
    void check_answer(std::size_t bot, std::uint32_t turn, std::vector<std::string>& lines);
    void lose_at_init(std::size_t bot, const std::string& why, const std::string& line);
    void release(std::size_t bot);
    void keep_last_message(std::size_t bot, bool init, const std::vector<std::string>& body);
    void scripted_to_player(std::size_t bot, const ServerMessage& m, bool init, std::uint32_t turn,
                            TimePoint now);
    void scripted_read(std::size_t bot);
    void catch_up_event(std::size_t bot, const AnswerEvent& event, bool is_pending_read,
                        TimePoint now);
    void catch_up_timeout(TimePoint now);
    void caught_up(std::size_t bot, const Exchange& done, RecordedAnswer::End end,
                   const std::vector<std::string>& lines);
    void reply_recorded(std::size_t bot);
    void recording_mismatch(std::string text);
    void begin(TimePoint now) { now_ = now; }
    Actions take() { return std::exchange(out_, {}); }

    RouterLimits limits_;
    std::optional<ForkScript> fork_;
    std::vector<BotRecord> records_;
    std::vector<BotLink> links_;
    // Looked up for every message to a bot: hashed, since a tree of a thousand names costs a
    // dozen string comparisons, each a cache miss, per look-up.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> by_name_;
    std::deque<ServerMessage> queue_;
    std::optional<PendingRead> pending_read_;
    std::string spawning_bot_;
    std::shared_ptr<const std::string> map_; // the map's lines as the first INIT held them
    std::uint32_t current_turn_ = 0;
    std::map<std::string, std::int64_t> scores_;
    bool scores_received_ = false;
    bool end_received_ = false;
    bool stopped_ = false;
    bool server_failed_ = false;
    TimePoint now_{};
    TimePoint last_server_activity_{};
    Actions out_;
};

} // namespace gridarena
