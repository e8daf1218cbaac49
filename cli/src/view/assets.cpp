/*
 * Looks up a built-in viewer file by exact path, scanning linearly; null when absent.
 */
#include "view/assets.hpp"

#include <algorithm>

namespace gridarena {

const Asset* find_asset(std::string_view path) {
    const auto assets = viewer_assets();
    const auto found = std::ranges::find(assets, path, &Asset::path);
    return found == assets.end() ? nullptr : &*found;
}

} // namespace gridarena
