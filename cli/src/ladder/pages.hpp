#pragma once

#include "view/assets.hpp"

#include <span>

namespace gridarena::ladder {

/// The ladder's pages (its HTML, style and scripts), built into the binary.
[[nodiscard]] std::span<const Asset> ladder_pages();

} // namespace gridarena::ladder
