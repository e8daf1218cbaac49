#pragma once

#include "runner/channel.hpp"

#include <iosfwd>

namespace arena {

/// Plays one match over `link`, from the configuration reply to "END" and the runner closing
/// its end, logging to `log`. Returns the exit status: 0 after a match, 1 when set-up failed.
[[nodiscard]] int serve(Channel& link, std::ostream& log);

} // namespace arena
