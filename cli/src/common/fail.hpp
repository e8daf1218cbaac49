#pragma once

#include <CLI/Error.hpp>
#include <exception>
#include <fmt/format.h>
#include <string_view>

namespace gridarena {

/// Ends the running subcommand with exit status `status`. A message, when given, goes to
/// standard error after the name of who speaks ("gridarena: --turns: must be ..."); without
/// one the subcommand has said what went wrong itself.
[[noreturn]] inline void fail(int status, std::string_view message = {},
                              std::string_view speaker = "gridarena") {
    if (!message.empty()) {
        fmt::print(stderr, "{}: {}\n", speaker, message);
    }
    throw CLI::RuntimeError(status);
}

/// Runs a subcommand's body. A failure the code did not foresee (a file system error, say)
/// still ends with a message naming it and status 1, never with an abort; the children are
/// stopped by their owners.
template <typename Body>
void reporting_failures(Body&& body, std::string_view speaker = "gridarena") {
    try {
        body();
    } catch (const CLI::Error&) {
        throw;
    } catch (const std::exception& e) {
        fail(1, e.what(), speaker);
    }
}

} // namespace gridarena
