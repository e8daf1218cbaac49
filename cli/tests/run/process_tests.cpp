#include "common/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace gridarena {
namespace {

std::string read_to_end(UniqueFd& fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            return out;
        }
    }
}

ProcessSpec shell(const std::string& script) {
    ProcessSpec launch;
    launch.program = "/bin/sh";
    launch.argv = {"sh", "-c", script};
    return launch;
}

TEST(ChildProcess, RunsAnArgumentVectorWithItsEnvironmentAndLimits) {
    auto launch =
        shell("echo \"$GRIDARENA_BOT\" \"$1\"; ulimit -v; ulimit -c; echo oops >&2; exit 4");
    launch.argv.push_back("name");
    launch.argv.push_back("a b;c");
    launch.env = {{"GRIDARENA_BOT", "alice_2"}};
    launch.address_space_bytes = 256ull << 20;
    auto child = ChildProcess::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(read_to_end(child->stdout_fd()), "alice_2 a b;c\n262144\n0\n");
    EXPECT_EQ(read_to_end(child->stderr_fd()), "oops\n");
    EXPECT_EQ(child->wait(), (ExitStatus{false, 4}));
    EXPECT_EQ(child->wait().describe(), "status 4");
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
    const int stray = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
    ASSERT_GE(stray, 3);
    const std::string fd = std::to_string(stray);
    auto child = ChildProcess::start(shell("if [ -e /proc/$$/fd/" + fd +
                                           " ]; then echo leaked; "
                                           "else echo clean; fi"));
    ::close(stray);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_to_end(child->stdout_fd()), "clean\n");
    EXPECT_EQ(child->wait(), ExitStatus{});
}

TEST(ChildProcess, ReportsASignalDeath) {
    auto child = ChildProcess::start(shell("kill -SEGV $$"));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), (ExitStatus{true, SIGSEGV}));
    EXPECT_EQ(child->exit_status()->describe(), "killed by signal 11");
}

TEST(ChildProcess, SaysWhyAProgramCannotStart) {
    ProcessSpec launch;
    launch.program = "/nonexistent/bot";
    launch.argv = {"bot"};
    auto child = ChildProcess::start(launch);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "cannot start /nonexistent/bot: No such file or directory");
}

// A process that is gone or only waits to be reaped by whoever adopted it.
bool finished(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z" || state == "X";
}

TEST(ChildProcess, GoingAwayKillsTheWholeGroup) {
    pid_t grandchild = 0;
    {
        // The shell leaves a grandchild behind that ignores SIGTERM and holds no pipe.
        auto child = ChildProcess::start(
            shell("trap '' TERM; sleep 30 </dev/null >/dev/null 2>&1 & echo $!; sleep 30"));
        ASSERT_TRUE(child.has_value());
        std::string line;
        char c = 0;
        while (line.find('\n') == std::string::npos) {
            pollfd p{child->stdout_fd().get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            ASSERT_EQ(::read(child->stdout_fd().get(), &c, 1), 1);
            line.push_back(c);
        }
        grandchild = std::stoi(line);
        EXPECT_FALSE(finished(grandchild));
    }
    // SIGKILL is delivered asynchronously; give it a moment.
    for (int i = 0; i < 500 && !finished(grandchild); ++i) {
        ::usleep(10000);
    }
    EXPECT_TRUE(finished(grandchild));
}

TEST(ChildProcess, PollExitNeverBlocks) {
    auto child = ChildProcess::start(shell("read line; exit 0"));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->poll_exit(), std::nullopt);
    ASSERT_EQ(::write(child->stdin_fd().get(), "x\n", 2), 2);
    EXPECT_EQ(child->wait(), ExitStatus{});
    EXPECT_EQ(child->poll_exit(), ExitStatus{});
}

TEST(FindProgram, LooksInPathOrRelativeToTheBase) {
    EXPECT_EQ(find_program("sh", "/").value().filename(), "sh");
    EXPECT_EQ(find_program("../bin/sh", "/usr/lib").value(), "/usr/bin/sh");
    EXPECT_EQ(find_program("./nothing-here", "/tmp").error(), "/tmp/nothing-here does not exist");
    char dir_template[] = "/tmp/find-program-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string plain = dir + "/plain.txt";
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ(find_program("plain.txt", dir).error(), "no program named plain.txt in PATH");
    EXPECT_EQ(find_program("./plain.txt", dir).error(), plain + " is not an executable file");
    EXPECT_EQ(find_program(dir, "/").error(), dir + " is not an executable file");
    ::unlink(plain.c_str());
    ::rmdir(dir.c_str());
    EXPECT_EQ(find_program("no-such-program-anywhere", "/").error(),
              "no program named no-such-program-anywhere in PATH");
}

} // namespace
} // namespace gridarena
