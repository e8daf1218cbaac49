#include "observer/frames.hpp"

namespace arena {

// FIXME: placeholder so the server links while the frames are being written.
std::string opening_frame(const Map& /*map*/, const std::vector<Zone>& /*zones*/,
                          const std::vector<const Bot*>& /*bots*/) {
    return {};
}
std::string turn_frame(const Game& /*game*/) { return {}; }
void send_opening_frame(Game& /*game*/, const std::vector<const Bot*>& /*bots*/) {}
void send_turn_frame(Game& /*game*/) {}

} // namespace arena
