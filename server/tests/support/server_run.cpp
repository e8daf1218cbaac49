/*
 * Builds replies, splits server output into messages and records the exchange. RunRecorder passes
 * incoming bytes to its MessageReader, which keeps unfinished lines and messages between calls.
 * Each completed message goes into the transcript and is answered through the responder until
 * "END", then is stored in the run.
 */
#include "support/server_run.hpp"

#include <utility>

namespace arena::testing {

namespace {

// Prefixes each line and marks a missing final line feed: "A\nB" with "R: " becomes "R: A\nR: B
// [no line end]\n". Empty text adds nothing.
void append_prefixed(std::string& transcript, std::string_view prefix, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        transcript += prefix;
        if (end == std::string_view::npos) {
            transcript += text.substr(start);
            transcript += " [no line end]\n";
            return;
        }
        transcript += text.substr(start, end - start + 1);
        start = end + 1;
    }
}

} // namespace

// An empty body gives "OK\n.\n" for status "OK"; the bodies "a" and "a\n" both give "OK\na\n.\n".
std::string reply(std::string_view status, std::string_view body) {
    std::string text{status};
    text += '\n';
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        text += body.substr(start, end - start);
        text += '\n';
        start = end + 1;
    }
    text += ".\n";
    return text;
}

Responder ok_to_everything(std::function<std::string(const std::string&)> answers) {
    return [answers = std::move(answers)](const ServerMessage& message) {
        constexpr std::string_view read_player = "READ PLAYER ";
        // An empty `answers` must not be called, so it is tested first; the header text after the
        // prefix is the runner name.
        if (answers && message.header.starts_with(read_player)) {
            return reply("OK", answers(message.header.substr(read_player.size())));
        }
        return reply("OK");
    };
}

// Bytes may be cut anywhere: after "EN" nothing is returned and the text waits in `pending_` until
// its line feed arrives.
std::vector<ServerMessage> MessageReader::feed(std::string_view bytes) {
    std::vector<ServerMessage> done;
    pending_ += bytes;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = pending_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The first line after a finished message is taken as a header whatever it holds; only
        // later lines can be the terminator.
        if (!in_message_) {
            current_ = ServerMessage{line, {}};
            in_message_ = true;
        } else if (line == ".") {
            done.push_back(std::move(current_));
            in_message_ = false;
        } else {
            current_.body += line;
            current_.body += '\n';
        }
    }
    pending_.erase(0, start);
    return done;
}

// Both `run` and `respond` are kept by reference and must outlive the recorder.
RunRecorder::RunRecorder(ServerRun& run, const Responder& respond, const std::string& first_reply)
    : run_(run), respond_(respond) {
    append_prefixed(run_.transcript, "R: ", first_reply);
}

std::string RunRecorder::server_wrote(std::string_view bytes) {
    run_.output += bytes;
    std::string answers;
    for (ServerMessage& message : reader_.feed(bytes)) {
        // Written before the responder is called, so each message precedes its answer in the
        // transcript.
        append_prefixed(run_.transcript, "S: ", message.header + "\n" + message.body + ".\n");
        if (message.header == "END") {
            // "END" gets no answer, and neither do messages after it, though they are still
            // recorded.
            ended_ = true;
        } else if (!ended_) {
            const std::string answer = respond_(message);
            append_prefixed(run_.transcript, "R: ", answer);
            answers += answer;
        }
        // Moved last, because the transcript and the responder still need the message above.
        run_.messages.push_back(std::move(message));
    }
    return answers;
}

} // namespace arena::testing
