#include "support/in_process.hpp"

#include "runner/responder_channel.hpp"
#include "runner/serve.hpp"
#include "runner/stepped_match.hpp"

#include <sstream>

namespace arena::testing {

namespace {

Reply parsed_reply(const std::string& text) {
    std::istringstream in(text);
    return read_reply(in);
}

} // namespace

ServerRun play_in_process(const std::string& first_reply, const Responder& respond) {
    ServerRun run;
    RunRecorder recorder(run, respond, first_reply);
    // The message goes through its wire bytes, so what the responder sees and the transcript
    // records are what a runner would have read from the binary.
    ResponderChannel link(parsed_reply(first_reply), [&recorder](const Message& message) {
        return parsed_reply(recorder.server_wrote(framed(message)));
    });
    std::ostringstream log;
    run.exit_status = serve(link, log);
    run.log = log.str();
    return run;
}

ServerRun play_stepped(const std::string& first_reply, const Responder& respond) {
    ServerRun run;
    RunRecorder recorder(run, respond, first_reply);
    std::ostringstream log;
    auto match = SteppedMatch::start(parsed_reply(first_reply), log);
    if (!match) {
        run.exit_status = 1;
    } else {
        while (const Message* message = match->message()) {
            match->reply(parsed_reply(recorder.server_wrote(framed(*message))));
        }
        (void)recorder.server_wrote(framed(bare_message("END")));
        run.exit_status = 0;
    }
    run.log = log.str();
    return run;
}

} // namespace arena::testing
