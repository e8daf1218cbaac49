/*
 * Checks the message start_failure builds from a program's path and an errno value. The test
 * writes small files whose first lines or contents differ, passes each with a chosen error, and
 * compares the whole text. No program is started: the error codes come from the table.
 */
#include "common/start_failure.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace gridarena {
namespace {

namespace fs = std::filesystem;

TEST(StartFailure, AScriptWhoseInterpreterCannotBeRunIsNamed) {
    const fs::path dir = fs::path(::testing::TempDir()) / "gridarena-start-failure";
    fs::create_directories(dir);
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned. Binary mode keeps "\r\n" exactly as given.
    const auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    struct Case {
        fs::path program;
        int error;
        std::string said;
    };
    // The files are written while this table is built. "-w" is left out of the interpreter's name,
    // and so is the space after "#!". The ELF literal is split because "\x7fE" would be read as
    // one hex escape.
    const std::vector<Case> cases = {
        {file("missing.pl", "#!/no/such/perl -w\nprint 1;\n"), ENOENT,
         "its first line names the interpreter /no/such/perl, which does not exist"},
        {file("crlf.py", "#!/usr/bin/python3\r\nprint(1)\r\n"), ENOENT,
         "its first line ends with a carriage return (a file saved with Windows line ends), so "
         "the interpreter it names is \"/usr/bin/python3\\r\", not /usr/bin/python3: save it "
         "with Unix line ends"},
        {file("spaced.sh", "#! /no/sh\n"), ENOENT,
         "its first line names the interpreter /no/sh, which does not exist"},
        {file("folder.sh", "#!" + dir.string() + "\n"), EACCES,
         "its first line names the interpreter " + dir.string() + ", which cannot be run (" +
             std::strerror(EACCES) + ")"},
        {file("binary", std::string("\x7f"
                                    "ELF",
                                    4)),
         ENOENT,
         "the file is there, but the system cannot find what it needs to run it (a program "
         "built for another system, or a missing loader)"},
        {file("notes.txt", "just words\n"), EACCES, std::strerror(EACCES)},
        {dir / "nowhere", ENOENT, std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(start_failure(c.program, c.error),
                  "cannot start " + c.program.string() + ": " + c.said)
            << c.program;
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace gridarena
