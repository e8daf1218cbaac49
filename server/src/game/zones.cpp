#include "game/zones.hpp"

namespace arena {

// FIXME: placeholder so the server links while scoring is being written.
std::map<std::uint16_t, std::uint32_t> zone_control_counts(const Zone& /*zone*/,
                                                           const BotPositions& /*positions*/) {
    return {};
}
std::optional<std::pair<std::uint16_t, std::int32_t>>
zone_controller(const Zone& /*zone*/, const BotPositions& /*positions*/) {
    return std::nullopt;
}
void score_zones(Game& /*game*/) {}
void send_scores(Game& /*game*/) {}

} // namespace arena
