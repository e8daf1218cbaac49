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
    return self.empty() ? fs::current_path() : self.parent_path();
}

std::string own_command() {
    const auto self = own_path();
    if (self.empty()) {
        return "gridarena";
    }
    std::error_code ec;
    if (const auto found = find_program("gridarena", fs::current_path());
        found && fs::equivalent(*found, self, ec)) {
        return "gridarena";
    }
    return self.string();
}

} // namespace gridarena
