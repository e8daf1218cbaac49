#include "common/start_failure.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>

namespace gridarena {

namespace {

// The interpreter a script's first line asks for ("#!/usr/bin/perl -w" gives "/usr/bin/perl"),
// carriage return included; empty when the file does not begin with "#!".
std::string interpreter_of(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || !line.starts_with("#!")) {
        return {};
    }
    const auto start = line.find_first_not_of(" \t", 2);
    if (start == std::string::npos) {
        return {};
    }
    return line.substr(start, line.find_first_of(" \t", start) - start);
}

} // namespace

std::string start_failure(const std::filesystem::path& program, int error) {
    const std::string prefix = fmt::format("cannot start {}: ", program.string());
    std::error_code ec;
    if ((error == ENOENT || error == EACCES || error == ENOEXEC) &&
        std::filesystem::is_regular_file(program, ec)) {
        std::string interpreter = interpreter_of(program);
        if (!interpreter.empty()) {
            if (interpreter.ends_with('\r')) {
                interpreter.pop_back();
                return prefix + fmt::format("its first line ends with a carriage return (a file "
                                            "saved with Windows line ends), so the interpreter "
                                            "it names is \"{}\\r\", not {}: save it with Unix "
                                            "line ends",
                                            interpreter, interpreter);
            }
            if (!std::filesystem::exists(interpreter, ec)) {
                return prefix + fmt::format("its first line names the interpreter {}, which "
                                            "does not exist",
                                            interpreter);
            }
            return prefix + fmt::format("its first line names the interpreter {}, which cannot "
                                        "be run ({})",
                                        interpreter, std::strerror(error));
        }
        if (error == ENOENT) {
            return prefix + "the file is there, but the system cannot find what it needs to run "
                            "it (a program built for another system, or a missing loader)";
        }
    }
    return prefix + std::strerror(error);
}

} // namespace gridarena
