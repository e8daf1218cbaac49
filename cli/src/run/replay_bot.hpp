#pragma once

#include "run/io_record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// One message a bot received in a recorded match, and what became of its answer.
struct RecordedExchange {
    std::uint32_t turn = 0;
    std::string kind; // INIT or TURN
    std::vector<std::string> message;
    std::optional<std::vector<std::string>> answer; // none: no answer was taken
    std::string outcome; // the header that followed: "answered in 3.1 ms", "timeout after 200 ms"
    IoKind end = IoKind::Other; // Answered, Timeout or Refused; Other: no outcome was recorded
    std::string end_detail;     // the time, the limit or the size of that outcome
};

/// Reads a bot's .io record back into the messages it received, in order.
[[nodiscard]] std::expected<std::vector<RecordedExchange>, std::string>
parse_io_record(std::string_view text);

/// The messages a bot received, in order, from the records of its .io file.
[[nodiscard]] std::vector<RecordedExchange> recorded_exchanges(std::vector<IoEntry> entries);

struct ReplayRequest {
    std::filesystem::path run_dir;
    std::string bot;
    std::optional<std::uint32_t> until;
    std::vector<std::string> command;
};

/// Feeds the program the messages the bot received, up to `until`, and prints where its answers
/// differ from the recorded ones. Returns the exit status: 0 when every answer is the same,
/// 1 when some differ or the program ended early, 2 when the request cannot be carried out.
[[nodiscard]] int replay_bot(const ReplayRequest& request);

} // namespace gridarena
