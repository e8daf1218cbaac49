/*
 * Runs a match engine inside the calling process behind a byte-level interface. `write` feeds
 * bytes to the reply reader; `step` takes one reply from it, passes it to `play` and hands back
 * the output and log text that came of it. `play` builds the engine from the first reply and
 * advances it with later ones, moving the stage from Configuring through Playing to Ending. `end`
 * sets Ended, records the exit status and destroys the engine, whichever way the match stops.
 */
#include "run/in_process_server.hpp"

#include "runner/stepped_match.hpp"

#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <fmt/format.h>
#include <typeinfo>
#include <utility>

namespace gridarena {

namespace {

class GameEngine final : public ServerEngine {
public:
    explicit GameEngine(arena::SteppedMatch match) : match_(std::move(match)) {}

    [[nodiscard]] const arena::Message* message() const override { return match_.message(); }
    void reply(arena::Reply reply) override { match_.reply(std::move(reply)); }

private:
    arena::SteppedMatch match_;
};

// What an exception says about itself and its type, for a user who will report it.
std::string describe_exception(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc, so it must be released with free, not
        // delete. A status other than 0 means there is no such name, and the raw one is used.
        const std::unique_ptr<char, decltype(&std::free)> readable(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
        const std::string type = status == 0 ? readable.get() : typeid(e).name();
        // Some exceptions give their own type name as their text, as std::bad_alloc may; the name
        // is then printed once, not twice.
        return type == e.what() ? type : fmt::format("{} ({})", e.what(), type);
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

} // namespace

std::unique_ptr<ServerEngine> start_game_engine(const arena::Reply& configuration,
                                                std::ostream& log) {
    auto match = arena::SteppedMatch::start(configuration, log);
    if (!match) {
        return nullptr;
    }
    return std::make_unique<GameEngine>(std::move(*match));
}

InProcessServer::LogSink::int_type InProcessServer::LogSink::overflow(int_type c) {
    // A call with eof carries no character: nothing is stored, and `not_eof` still returns a
    // success value, since eof would mark the stream as failed.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        text.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize InProcessServer::LogSink::xsputn(const char* s, std::streamsize n) {
    text.append(s, static_cast<std::size_t>(n));
    return n;
}

InProcessServer::InProcessServer(EngineStart start) : start_(std::move(start)) {}

InProcessServer::~InProcessServer() = default;

void InProcessServer::write(std::string_view bytes) {
    // The binary reads its input to the end after "END" and before it exits: the bytes are
    // taken and go nowhere.
    if (!input_closed_ && stage_ != Stage::Ended) {
        input_.feed(bytes);
    }
}

void InProcessServer::close_input() {
    input_closed_ = true;
    // Only in Ending is the closed input all that was waited for. In Configuring or Playing the
    // flag merely changes what `next_reply` returns.
    if (stage_ == Stage::Ending) {
        end(ExitStatus{});
    }
}

void InProcessServer::kill(int signal) {
    if (stage_ != Stage::Ended) {
        end(ExitStatus{true, signal});
    }
}

std::optional<arena::Reply> InProcessServer::next_reply() {
    if (std::optional<arena::Reply> reply = input_.next()) {
        return reply;
    }
    // Whole replies already buffered are used up first, so closing the input loses none of them.
    if (input_closed_) {
        return input_.cut_off();
    }
    return std::nullopt;
}

bool InProcessServer::step(std::string& out, std::string& log) {
    if (stage_ != Stage::Configuring && stage_ != Stage::Playing) {
        return false;
    }
    std::optional<arena::Reply> reply = next_reply();
    if (!reply) {
        return false;
    }
    try {
        play(std::move(*reply), out);
    } catch (...) {
        failure_ = describe_exception(std::current_exception());
        // Where the binary would abort; what the engine holds is no longer to be trusted.
        end(ExitStatus{true, SIGABRT});
    }
    // Runs after a caught exception too, so what the engine logged before it threw still reaches
    // the caller.
    log += log_sink_.text;
    log_sink_.text.clear();
    return true;
}

void InProcessServer::play(arena::Reply reply, std::string& out) {
    if (stage_ == Stage::Configuring) {
        engine_ = start_(reply, log_);
        if (!engine_) {
            end(ExitStatus{false, 1});
            return;
        }
        stage_ = Stage::Playing;
    } else {
        engine_->reply(std::move(reply));
    }
    if (const arena::Message* message = engine_->message()) {
        for (const std::string_view piece : arena::frame_pieces(*message)) {
            out += piece;
        }
        return;
    }
    // The last message takes no reply: the binary says END and waits for its input to end.
    out += arena::framed(arena::bare_message("END"));
    stage_ = Stage::Ending;
    // If the input closed while the match was still being played, `close_input` could not end the
    // server and will not be called for it again, so it ends here.
    if (input_closed_) {
        end(ExitStatus{});
    }
}

void InProcessServer::end(ExitStatus status) {
    stage_ = Stage::Ended;
    exit_ = status;
    engine_.reset();
}

} // namespace gridarena
