#pragma once

#include "support/server_run.hpp"

#include <string>

namespace arena::testing {

/// Plays a whole match inside this process, exactly as the binary would over its standard
/// streams: `first_reply` is the configuration reply, every message is answered with
/// `respond`, and the bytes, the log, the transcript and the exit status are recorded the way
/// `run_server` records them. Each answer text is taken as one reply.
[[nodiscard]] ServerRun play_in_process(const std::string& first_reply, const Responder& respond);

/// The same match as `play_in_process`, played by stepping it (stepped_match.hpp) instead of
/// through `serve`: every message is taken from the match and its reply handed back, and the
/// "END" and exit status the binary adds around the match are added here.
[[nodiscard]] ServerRun play_stepped(const std::string& first_reply, const Responder& respond);

} // namespace arena::testing
