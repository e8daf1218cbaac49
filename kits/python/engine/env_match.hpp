#pragma once

#include "bot_view.hpp"
#include "program_seats.hpp"
#include "runner/stepped_match.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A training match: the real engine stepped in this process (stepped_match.hpp), its bots
// answered from Python or by programs, every other message answered as `gridarena run`
// answers it.

namespace gridarena::env {

struct EnvSettings {
    std::vector<std::string> names; // every runner name, in the configuration's order
    std::string map_file;
    std::uint32_t turns = 300;
    std::int32_t seed = 0;
    std::vector<ProgramSeat> programs; // the rest are answered from Python
    ProgramLimits limits;
    std::vector<std::string> viewed; // the bots whose messages are also read as arrays
    /// Bots played in this process by a random choice among their legal actions, without a
    /// call back into Python: the cheapest opponent there is.
    std::vector<std::string> random_bots;
    ViewShape shape;
    /// Where the views' terrains come from: shared with other matches on the same map, or
    /// (when null) the match's own.
    std::shared_ptr<Terrains> terrains;
    bool keep_frames = true;
    bool keep_log = true;
    /// Keeps every reply the engine is given, for replaying the match without the environment
    /// (the benchmark's measure of the engine's own work).
    bool keep_replies = false;
};

/// CPU seconds of this thread the engine takes to play a match from its configuration and the
/// replies it was given, with nothing else in between; the messages it sent.
struct Replayed {
    double cpu_seconds = 0.0;
    std::size_t messages = 0;
};
[[nodiscard]] Replayed replay(const std::string& configuration,
                              const std::vector<arena::Reply>& replies);

/// One match to replay: its configuration and the replies it was given.
struct Recorded {
    const std::string* configuration = nullptr;
    const std::vector<arena::Reply>* replies = nullptr;
};
/// The same for many matches played side by side, one bot's exchange of each in turn (up to a
/// READ PLAYER's reply), as a batch plays them: the engine's own work in the caches a batch
/// leaves it.
[[nodiscard]] Replayed replay_side_by_side(const std::vector<Recorded>& matches);

/// What happened to one bot answered from Python, counted since the match began.
struct SeatStats {
    int turns = 0;          // TURN messages it was sent
    int not_understood = 0; // answer lines that give the server no order
    int refused = 0;        // orders the server refused (a blocked move, a shot in cooldown...)
    int deaths = 0;
    int too_large = 0; // answers over the answer size limit, refused as the runner does
    int too_large_in_a_row = 0;
    bool stopped = false; // out of the match after too many refused answers in a row
};

/// The question a bot answered from Python must answer now.
struct Question {
    std::size_t seat = 0;
    std::string_view name;
    std::string_view text; // the INIT or TURN message, valid until the answer
    bool init = false;
};

class EnvMatch {
public:
    /// Sets the match up and starts the programs; an error says why it cannot be played (the
    /// server's own words for a map that does not load).
    [[nodiscard]] static std::expected<std::unique_ptr<EnvMatch>, std::string>
    create(const EnvSettings& settings);

    EnvMatch(const EnvMatch&) = delete;
    EnvMatch& operator=(const EnvMatch&) = delete;
    EnvMatch(EnvMatch&&) = delete;
    EnvMatch& operator=(EnvMatch&&) = delete;
    ~EnvMatch();

    /// Plays on until a bot answered from Python has to answer; nothing once the match is
    /// over.
    [[nodiscard]] std::optional<Question> advance();
    /// Starts the next match with the same bots and settings and another seed, in place (its
    /// programs started anew). What the match that ended left is kept as `previous()`.
    [[nodiscard]] std::expected<void, std::string> restart(std::int32_t seed);
    /// What the last match before a restart left: frames, final scores, configuration and
    /// replies (when kept).
    struct Ended {
        std::vector<std::string> frames;
        std::map<std::string, std::int64_t> final_scores;
        std::string configuration;
        std::vector<arena::Reply> replies;
    };
    [[nodiscard]] const Ended& previous() const { return previous_; }
    [[nodiscard]] std::int32_t seed() const { return settings_.seed; }
    /// Seats whose INIT is answered here with this class (1 to 4) instead of from Python.
    void fix_class(std::size_t seat, int class_id) { fixed_class_[seat] = class_id; }
    /// The player whose score change `team_reward` gives.
    void set_team(std::string team) { team_ = std::move(team); }
    /// What the team scored since the last call.
    [[nodiscard]] double team_reward();
    /// The answer to the question `advance` gave: the lines a bot program would print before
    /// its "." line.
    void answer(std::string_view text);
    /// Answers the waiting TURN with the orders of action (move, act) of the seat's view (with
    /// nothing for a seat without one); does nothing when no question waits.
    void answer_action(int move, int act);

    [[nodiscard]] bool over() const { return match_->over(); }
    /// Whether a question waits for its answer.
    [[nodiscard]] bool waiting() const { return question_.has_value() && !answered_; }
    /// The seat the waiting question is for.
    [[nodiscard]] std::size_t waiting_seat() const { return question_ ? question_->seat : 0; }
    [[nodiscard]] std::uint32_t turn() const { return match_->game().turn; }
    [[nodiscard]] std::uint32_t turn_limit() const { return match_->game().turn_limit; }
    /// Every player's score as it stands, by player name.
    [[nodiscard]] std::map<std::string, std::int32_t> scores() const;
    [[nodiscard]] const std::vector<std::string>& seats() const { return seat_names_; }
    [[nodiscard]] std::optional<std::size_t> seat_of(std::string_view name) const;
    [[nodiscard]] const SeatStats& stats(std::size_t seat) const { return stats_[seat]; }
    [[nodiscard]] const BotView* view(std::size_t seat) const;
    [[nodiscard]] const std::string& last_message(std::size_t seat) const { return last_[seat]; }
    [[nodiscard]] const std::vector<std::string>& frames() const { return frames_; }
    [[nodiscard]] const std::string& log() const { return log_.text(); }
    [[nodiscard]] const std::string& configuration() const { return configuration_; }
    [[nodiscard]] const std::vector<arena::Reply>& replies() const { return replies_; }
    [[nodiscard]] const ProgramSeats* programs() const { return programs_.get(); }
    /// How many bots of the player have died so far.
    [[nodiscard]] int deaths_of(const std::string& player) const {
        const auto found = deaths_by_player_.find(player);
        return found == deaths_by_player_.end() ? 0 : found->second;
    }
    /// The final scores the server sent, once it has.
    [[nodiscard]] const std::map<std::string, std::int64_t>& final_scores() const {
        return final_scores_;
    }

private:
    // The match log, kept (or not) and read line by line for what it says about the bots.
    class LogLines final : public std::streambuf {
    public:
        explicit LogLines(EnvMatch& owner, bool keep) : owner_(owner), keep_(keep) {}
        [[nodiscard]] const std::string& text() const { return text_; }
        /// Starts the log of a new match: its end is kept while the match is set up.
        void clear() {
            text_.clear();
            tail_.clear();
            line_.clear();
            keep_tail_ = true;
        }
        /// The end of the log written while the match was set up, kept also when the rest is
        /// not: the server's words when it cannot be.
        [[nodiscard]] std::string tail() const {
            return tail_.size() > tail_keep ? tail_.substr(tail_.size() - tail_keep) : tail_;
        }
        /// The match is set up: the rest of the log is read only for what it says of the bots.
        void set_up() { keep_tail_ = false; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        void take(std::string_view piece);

        static constexpr std::size_t tail_keep = 4096;

        EnvMatch& owner_;
        bool keep_;
        bool keep_tail_ = true;
        std::string text_;
        std::string tail_;
        std::string line_;
    };

    EnvMatch(const EnvSettings& settings, std::unique_ptr<ProgramSeats> programs);
    // Answers a seat played by random choice.
    void answer_randomly(std::size_t seat, bool init);
    // The deaths the log tells of, by player name.
    std::unordered_map<std::string, int> deaths_by_player_;
    void on_log_line(std::string_view line);
    // The reply to a message for anyone but a bot answered from Python.
    arena::Reply reply_to(const arena::Message& message);
    [[nodiscard]] arena::Reply read_answer(std::size_t seat);
    std::shared_ptr<Terrains> terrains_;

    // Looked up by the names in message headers, without making strings of them.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    [[nodiscard]] std::optional<std::size_t> addressed_seat(std::string_view name);
    std::size_t last_addressed_ = 0;
    std::vector<std::size_t> seat_after_; // by seat: the seat addressed after it last time
    std::vector<std::string> seat_names_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> seat_index_;
    std::vector<SeatStats> stats_;
    std::vector<std::unique_ptr<BotView>> views_;
    std::vector<bool> random_; // the seats played by random choice
    std::vector<int> fixed_class_;
    std::string team_;
    std::int32_t team_score_at_ = 0;
    std::mt19937 random_choice_;
    std::vector<std::uint8_t> mask_;
    std::vector<std::string> last_;
    std::unique_ptr<ProgramSeats> programs_;
    LogLines log_;
    std::ostream log_stream_;
    std::vector<std::string> frames_;
    bool keep_frames_;
    std::map<std::string, std::int64_t> final_scores_;
    std::unique_ptr<arena::SteppedMatch> match_;
    // Every reply goes to the match through here, kept when asked.
    void reply(arena::Reply reply);
    std::string configuration_;
    EnvSettings settings_;
    Ended previous_;
    bool keep_replies_ = false;
    std::vector<arena::Reply> replies_;
    std::optional<Question> question_; // asked at its TO PLAYER, which waits for the answer
    bool answered_ = false;
    std::string answer_;             // the reply body the seat's READ PLAYER gets
    bool answer_understood_ = false; // made of an action's orders, which the server reads
};

} // namespace gridarena::env
