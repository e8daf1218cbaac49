/*
 * Starts real shell processes through ChildProcess and checks what they are given, how their end
 * is reported and what becomes of the processes they leave behind; BlockedSignals and find_program
 * are covered as well. A typical test builds a ProcessSpec with shell, starts it, reads its pipes
 * and then calls wait. The clean-up tests let the shell print the pid of a background process and
 * follow that pid through /proc, which ties them to Linux. Where a kill may take effect with a
 * delay they poll up to a bound instead of looking once.
 */
#include "common/process.hpp"
#include "common/ready_set.hpp"
#include "common/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace gridarena {
namespace {

// How long a child started by a test gets to say something.
Deadline soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

// Collects output until the end of the pipe or an error other than EAGAIN. The deadline bounds one
// round of waiting and not the whole: a read that finds nothing yet leads to another round, so the
// writers must close their ends for this to return.
std::string read_to_end(UniqueFd& fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        static_cast<void>(wait_ready(fd.get(), Interest::Read, soon()));
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            return out;
        }
    }
}

// The program is the file that gets executed, and argv starts with the name the shell sees as its
// own. Words appended after the script reach it as $0, $1 and so on.
ProcessSpec shell(const std::string& script) {
    ProcessSpec launch;
    launch.program = "/bin/sh";
    launch.argv = {"sh", "-c", script};
    return launch;
}

TEST(ChildProcess, RunsAnArgumentVectorWithItsEnvironmentAndLimits) {
    auto launch =
        shell("echo \"$GRIDARENA_BOT\" \"$1\"; ulimit -v; ulimit -c; echo oops >&2; exit 4");
    // This word becomes $0 and the next one $1. The blank and the semicolon arrive untouched,
    // which shows that no shell has split the argument vector on the way.
    launch.argv.push_back("name");
    launch.argv.push_back("a b;c");
    launch.env = {{"GRIDARENA_BOT", "alice_2"}};
    // ulimit -v counts in units of 1024 bytes, so 256 << 20 bytes shows up as 262144. The 0 after
    // it is the limit for core files, which this spec does not ask for.
    launch.address_space_bytes = 256ull << 20;
    auto child = ChildProcess::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(read_to_end(child->stdout_fd()), "alice_2 a b;c\n262144\n0\n");
    // Reading stdout to its end first works because the text on stderr is short enough to wait in
    // its pipe. A child that filled that pipe would block, and stdout would stay open.
    EXPECT_EQ(read_to_end(child->stderr_fd()), "oops\n");
    // The first field tells whether a signal ended the process, the second holds the exit code or
    // the signal number. The status is remembered, so asking again on the next line gives the same
    // answer.
    EXPECT_EQ(child->wait(), (ExitStatus{false, 4}));
    EXPECT_EQ(child->wait().describe(), "status 4");
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
    const int stray = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
    // Numbers 0 to 2 are the child's own standard streams, so a stray descriptor with one of them
    // would prove nothing.
    ASSERT_GE(stray, 3);
    const std::string fd = std::to_string(stray);
    auto child = ChildProcess::start(shell("if [ -e /proc/$$/fd/" + fd +
                                           " ]; then echo leaked; "
                                           "else echo clean; fi"));
    ::close(stray);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_to_end(child->stdout_fd()), "clean\n");
    // A default ExitStatus stands for a normal exit with code 0.
    EXPECT_EQ(child->wait(), ExitStatus{});
}

TEST(ChildProcess, ReportsASignalDeath) {
    // $$ is the shell itself, so the signal hits the process that was started and not a child of
    // it.
    auto child = ChildProcess::start(shell("kill -SEGV $$"));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), (ExitStatus{true, SIGSEGV}));
    EXPECT_EQ(child->exit_status()->describe(), "killed by signal 11");
}

TEST(ChildProcess, SaysWhyAProgramCannotStart) {
    ProcessSpec launch;
    launch.program = "/nonexistent/bot";
    launch.argv = {"bot"};
    // The reason has to come out of start itself, not later as an exit status of a process that
    // did no work.
    auto child = ChildProcess::start(launch);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "cannot start /nonexistent/bot: No such file or directory");
}

// A process that is gone or only waits to be reaped by whoever adopted it.
bool finished(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    // A missing stat file makes the first read fail, which counts as finished. Z marks a zombie
    // and X a dead process. Splitting at blanks relies on program names without blanks, such as sh
    // and sleep here.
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
        // One byte at a time up to the line break: the shell sleeps on with the pipe open, so
        // reading to the end would wait for it.
        while (line.find('\n') == std::string::npos) {
            ASSERT_TRUE(wait_ready(child->stdout_fd().get(), Interest::Read, soon()));
            ASSERT_EQ(::read(child->stdout_fd().get(), &c, 1), 1);
            line.push_back(c);
        }
        grandchild = std::stoi(line);
        // Asked while child is still in scope, since its destructor at the closing brace is what
        // has to do the killing.
        EXPECT_FALSE(finished(grandchild));
    }
    // SIGKILL is delivered asynchronously; give it a moment.
    for (int i = 0; i < 500 && !finished(grandchild); ++i) {
        ::usleep(10000);
    }
    EXPECT_TRUE(finished(grandchild));
}

// Reads the first line the child writes.
std::string first_line(UniqueFd& fd) {
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
        // A timeout, a closed pipe or an error gives back what has come so far, so a caller that
        // got nothing sees an empty text.
        if (!wait_ready(fd.get(), Interest::Read, soon()) || ::read(fd.get(), &c, 1) != 1) {
            return line;
        }
        line.push_back(c);
    }
    return line;
}

// Looks every 10 ms for about five seconds at most and stops as soon as the process is finished.
bool finishes_soon(pid_t pid) {
    for (int i = 0; i < 500 && !finished(pid); ++i) {
        ::usleep(10000);
    }
    return finished(pid);
}

// A child that leaves its session (setsid) and ignores the end of its input.
constexpr const char* escape = "setsid sleep 30 </dev/null >/dev/null 2>&1 & echo $!; ";

// Waits until `pid` leads a session of its own (setsid runs a moment after its pid is known).
pid_t escaped_process(const std::string& line) {
    // stoi stops at the line break but throws on text without a number, so the line must hold a
    // pid.
    const pid_t pid = std::stoi(line);
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Without a closing parenthesis the stat file is gone or empty: the process has ended, and
        // further waiting would not help.
        if (text.rfind(')') == std::string::npos) {
            break;
        }
        // The name in parentheses may itself hold blanks or parentheses, so the fields are counted
        // from the last closing one, and the 2 skips it and the blank. In "9 (sleep) S 1 9 9" that
        // leaves state S, parent 1, group 9 and session 9.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        if (fields >> state >> parent >> group >> session && session == pid) {
            return pid;
        }
        ::usleep(10000);
    }
    ADD_FAILURE() << pid << " never left its session";
    return pid;
}

TEST(ChildProcess, WhatAProgramLeftRunningEndsWithIt) {
    // The shell waits at read until the test sends a line, which leaves time to make sure that the
    // background process really has its own session.
    auto child = ChildProcess::start(shell(std::string(escape) + "read line; exit 3"));
    ASSERT_TRUE(child.has_value());
    const pid_t escaped = escaped_process(first_line(child->stdout_fd()));
    ASSERT_EQ(::write(child->stdin_fd().get(), "x\n", 2), 2);
    EXPECT_EQ(child->wait(), (ExitStatus{false, 3}));
    // Asked once and without a grace period: when wait returns, the process left behind must
    // already be gone.
    EXPECT_TRUE(finished(escaped));
}

TEST(ChildProcess, AnEscapedProcessOfAKilledGroupIsSwept) {
    // This has to come before the child goes away: orphans must be handed to this process for the
    // sweep below to find them.
    become_subreaper();
    pid_t escaped = 0;
    {
        auto child = ChildProcess::start(shell(std::string(escape) + "sleep 30"));
        ASSERT_TRUE(child.has_value());
        escaped = escaped_process(first_line(child->stdout_fd()));
    }
    ::usleep(100000);
    // The pause before this gives a kill time to land, so a process still running here has
    // outlived it and is left for the sweep.
    EXPECT_FALSE(finished(escaped)) << "the group kill does not reach a new session";
    sweep_descendants();
    EXPECT_TRUE(finished(escaped));
}

TEST(ChildProcess, NothingOutlivesARunnerKilledWithSigkill) {
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    // The forked copy plays the runner, so that it can be killed without ending the test.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        ::close(pids[0]);
        // The first line written is the pid of the escaped process, the second that of the shell,
        // and the test below reads them in this order.
        auto launch = shell(std::string(escape) + "echo $$; trap '' TERM HUP; sleep 30");
        // Without a pipe of its own the program inherits the runner's stdout. The dup2 below
        // points that at the test's pipe, and has to come before the start, so that both pids
        // reach the test.
        launch.pipe_stdout = false;
        ::dup2(pids[1], 1);
        auto child = ChildProcess::start(launch);
        ::pause();
        ::_exit(0);
    }
    ::close(pids[1]);
    // This side has closed its write end by now, so if the writers die without a word, the reads
    // meet the end of the pipe instead of waiting out their time.
    UniqueFd from_runner{pids[0]};
    const std::string escaped = first_line(from_runner);
    const std::string program = first_line(from_runner);
    ASSERT_FALSE(escaped.empty());
    ASSERT_FALSE(program.empty());
    const pid_t left = escaped_process(escaped);
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
    // SIGKILL leaves the runner no chance to run a destructor, so both processes have to end by
    // some other means. That takes a moment, hence the polling.
    EXPECT_TRUE(finishes_soon(std::stoi(program)));
    EXPECT_TRUE(finishes_soon(left));
}

TEST(ChildProcess, StartsInItsOwnNamespaceWhileAnotherThreadAllocates) {
    // A runner with threads (the live viewer's) clones its shepherds while one of them may hold
    // an allocator lock; a shepherd that then took that lock would never start its program.
    std::atomic<bool> stop{false};
    std::thread allocator([&stop] {
        std::vector<std::unique_ptr<char[]>> held(64);
        for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // Replacing a slot allocates a block of 16 to 4111 bytes and frees the one held there
            // before, which keeps the allocator busy on both sides.
            held[i % held.size()] = std::make_unique<char[]>(16 + i % 4096);
        }
    });
    // A start has to coincide with a held lock for trouble to show, so one round would say little.
    for (int round = 0; round < 100; ++round) {
        auto launch = shell("exit 7");
        launch.own_pid_namespace = true;
        auto child = ChildProcess::start(launch);
        ASSERT_TRUE(child.has_value()) << child.error();
        EXPECT_EQ(child->wait(), (ExitStatus{false, 7})) << "round " << round;
    }
    stop = true;
    allocator.join();
}

TEST(ChildProcess, PollExitNeverBlocks) {
    auto child = ChildProcess::start(shell("read line; exit 0"));
    ASSERT_TRUE(child.has_value());
    // The shell is still blocked in read, so the empty answer does not depend on timing.
    EXPECT_EQ(child->poll_exit(), std::nullopt);
    ASSERT_EQ(::write(child->stdin_fd().get(), "x\n", 2), 2);
    EXPECT_EQ(child->wait(), ExitStatus{});
    // After wait has collected the process, polling still gives its status.
    EXPECT_EQ(child->poll_exit(), ExitStatus{});
}

// Writes to a pipe whose reader has gone with SIGPIPE blocked, then lets the signals through:
// the write learnt of it from EPIPE, and the SIGPIPE raised with it is no reason to die.
[[noreturn]] void write_to_a_pipe_without_reader() {
    int fds[2];
    if (::pipe(fds) != 0) {
        // The exit codes tell the steps apart: 2 for the pipe, 3 for a write that did not fail
        // with EPIPE, and 0 once the signals have been let through.
        std::_Exit(2);
    }
    ::close(fds[0]);
    {
        const BlockedSignals blocked{SIGCHLD, SIGPIPE};
        if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) {
            std::_Exit(3);
        }
    }
    std::_Exit(0);
}

TEST(BlockedSignals, APipeWhoseReaderWentDoesNotEndTheProgramOnceSignalsAreLetThrough) {
    // The function runs in a process of its own. Death by SIGPIPE is not an exit with code 0, so
    // it would fail here.
    EXPECT_EXIT(write_to_a_pipe_without_reader(), ::testing::ExitedWithCode(0), "");
}

TEST(FindProgram, LooksInPathOrRelativeToTheBase) {
    // A bare name is searched for in PATH. A name with a slash is taken from the base folder and
    // tidied up: ../bin/sh from /usr/lib becomes /usr/bin/sh.
    EXPECT_EQ(find_program("sh", "/").value().filename(), "sh");
    EXPECT_EQ(find_program("../bin/sh", "/usr/lib").value(), "/usr/bin/sh");
    EXPECT_EQ(find_program("./nothing-here", "/tmp").error(), "/tmp/nothing-here does not exist");
    char dir_template[] = "/tmp/find-program-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string plain = dir + "/plain.txt";
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644));
    // The file exists in the base folder, but a bare name is not looked for there. With ./ in
    // front it is found, and then refused because mode 0644 has no execute permission.
    EXPECT_EQ(find_program("plain.txt", dir).error(), "no program named plain.txt in PATH");
    EXPECT_EQ(find_program("./plain.txt", dir).error(), plain + " is not an executable file");
    // A folder has execute permission too, yet it is no program, so permission alone must not
    // decide.
    EXPECT_EQ(find_program(dir, "/").error(), dir + " is not an executable file");
    ::unlink(plain.c_str());
    ::rmdir(dir.c_str());
    EXPECT_EQ(find_program("no-such-program-anywhere", "/").error(),
              "no program named no-such-program-anywhere in PATH");
}

} // namespace
} // namespace gridarena
