#include "protocol/spawning.hpp"

namespace arena {

// FIXME: placeholder so the server links while spawning is being written.
void spawn_due_bots(Game& /*game*/) {}
void spawn_bot(Game& /*game*/, const SpawnEntry& /*entry*/) {}

} // namespace arena
