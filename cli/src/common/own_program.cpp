#include "common/own_program.hpp"

#include "common/process.hpp"


namespace gridarena {
namespace fs = std::filesystem;

namespace {

fs::path own_path() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : self;
}

} // namespace

fs::path own_directory() {
    const auto self = own_path();
    if (!self.empty()) {
        return self.parent_path();
    }
    std::error_code ec;
    auto here = fs::current_path(ec);
    return ec ? fs::path(".") : here;
}

std::string own_command() {
    const auto self = own_path();
    if (self.empty()) {
        return "gridarena";
    }
    // The current folder may be gone by the end of a run (a bot or a script removed it); the
    // word "gridarena" is then looked up from the root, since PATH's folders are absolute.
    std::error_code ec;
    auto here = fs::current_path(ec);
    if (ec) {
        here = "/";
    }
    if (const auto found = find_program("gridarena", here);
        found && fs::equivalent(*found, self, ec)) {
        return "gridarena";
    }
    return self.string();
}

} // namespace gridarena
