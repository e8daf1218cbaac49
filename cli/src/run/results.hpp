#pragma once

#include "run/outcome.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// The time limits the answers were held to, for the results beside the times.
struct AnswerLimits {
    std::optional<int> init_ms;
    std::optional<int> turn_ms;
};

[[nodiscard]] nlohmann::ordered_json results_json(std::int32_t seed, std::uint32_t turns,
                                                  const std::string& map, bool completed,
                                                  const std::vector<PlayerReport>& players,
                                                  const AnswerLimits& limits);

/// The table printed at the end of a match: rank, player, score and the bots' problems.
[[nodiscard]] std::string results_table(const std::vector<PlayerReport>& players);

} // namespace gridarena
