#pragma once

#include "support/server_run.hpp"

#include <chrono>
#include <string>

namespace arena::testing {

/// Runs the real binary `server_path`, writes `first_reply` (the configuration reply, sent before
/// any message), then answers every message with `respond`. After "END" the server's input is
/// closed. The run is killed after `timeout`.
[[nodiscard]] ServerRun run_server(const std::string& server_path, const std::string& first_reply,
                                   const Responder& respond,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace arena::testing
