/*
 * Checks how bots are confined: the exact bubblewrap command line, the folder a bot gets to see,
 * process and CPU limits, and the launch that ties these together. Some tests are pure, comparing
 * return values for tables of cases or for files written to a temporary folder. Others start real
 * Python processes through ProcessSpec and ChildProcess, put them into a BotCgroup by way of its
 * procs files, and then read back what the kernel reports. Tests that need control groups or a
 * working sandbox skip themselves where the machine has none, so a pass there says nothing about
 * enforcement.
 */
#include "common/process.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/cgroups.hpp"
#include "sandbox/sandbox.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace gridarena {
namespace {

// The whole vector is compared, so order counts as much as content. Bubblewrap carries out mounts
// in the order given: /dev/null can cover /proc/stat only after --proc has mounted /proc, and the
// root is remounted read-only last because the earlier steps still create mount points in it.
TEST(Bubblewrap, ArgumentsShowTheSystemReadOnlyTheFolderAndNothingElse) {
    SandboxedCommand sandboxed;
    sandboxed.bwrap = "/usr/bin/bwrap";
    sandboxed.command = {"/usr/bin/python3", "/bots/alice/bot.py", "--fast"};
    sandboxed.folder = "/bots/alice";
    sandboxed.env = {{"GRIDARENA_BOT", "alice_1"}, {"PATH", "/usr/bin"}};
    // Repeated as a --size before each of the three --tmpfs mounts, since bubblewrap applies a
    // size to the next tmpfs only. The cap is therefore per mount: 1024 bytes each, up to 3072
    // together.
    sandboxed.scratch_bytes = 1024;
    sandboxed.hidden = {"/proc/stat"};
    sandboxed.uid = 65534;
    sandboxed.gid = 65534;
    // One entry of each sort: without a link target it becomes a read-only bind of the path onto
    // itself, with one it becomes --symlink, target first.
    const std::vector<SystemEntry> system = {{"/usr", std::nullopt}, {"/bin", "usr/bin"}};
    // Near the end, the shell line moves descriptors 3 and 4 onto stdin and stdout and closes 3, 4
    // and 5, so the bot inherits none of the extras; 5 is the one --seccomp reads from. The word
    // after the script becomes $0 and the rest $@, so the command runs with its arguments unsplit,
    // and exec leaves no shell behind.
    const std::vector<std::string> expected = {
        "/usr/bin/bwrap",
        "--unshare-all",
        "--unshare-user",
        "--disable-userns",
        "--uid",
        "65534",
        "--gid",
        "65534",
        "--hostname",
        "gridarena",
        "--die-with-parent",
        "--new-session",
        "--cap-drop",
        "ALL",
        "--ro-bind",
        "/usr",
        "/usr",
        "--symlink",
        "usr/bin",
        "/bin",
        "--proc",
        "/proc",
        "--dev",
        "/dev",
        "--size",
        "1024",
        "--tmpfs",
        "/tmp",
        "--size",
        "1024",
        "--tmpfs",
        "/home/bot",
        "--size",
        "1024",
        "--tmpfs",
        "/dev/shm",
        "--ro-bind",
        "/dev/null",
        "/proc/stat",
        "--ro-bind",
        "/bots/alice",
        "/bots/alice",
        "--chdir",
        "/bots/alice",
        "--remount-ro",
        "/dev",
        "--remount-ro",
        "/",
        "--seccomp",
        "5",
        "--clearenv",
        "--setenv",
        "GRIDARENA_BOT",
        "alice_1",
        "--setenv",
        "PATH",
        "/usr/bin",
        "--",
        "/bin/sh",
        "-c",
        "exec 0<&3 1>&4 3<&- 4>&- 5<&- && exec \"$0\" \"$@\"",
        "/usr/bin/python3",
        "/bots/alice/bot.py",
        "--fast"};
    EXPECT_EQ(bubblewrap_arguments(sandboxed, system), expected);

    sandboxed.folder.reset();
    const auto without = bubblewrap_arguments(sandboxed, {});
    const auto chdir = std::ranges::find(without, "--chdir");
    // Has to stop the test here, because the next line reads the element after the one found.
    ASSERT_NE(chdir, without.end());
    EXPECT_EQ(*(chdir + 1), "/home/bot") << "a bot without a folder starts in its home";
}

TEST(Bubblewrap, SystemEntriesAreWhatThisMachineHas) {
    for (const auto& entry : system_entries()) {
        // With an error code these calls return false instead of throwing. exists follows links
        // while is_symlink looks at the link itself, so a dangling link fails the first check.
        std::error_code error;
        EXPECT_TRUE(std::filesystem::exists(entry.path, error)) << entry.path;
        EXPECT_EQ(entry.link_target.has_value(), std::filesystem::is_symlink(entry.path, error))
            << entry.path;
    }
}

TEST(ProgramFolder, IsTheFolderOfTheProgramOrOfItsScript) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char dir_template[] = "/tmp/program-folder-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dir_template);
    std::filesystem::create_directories(dir / "bots" / "alice");
    std::ofstream(dir / "bots" / "alice" / "bot.py") << "\n";
    struct Case {
        std::vector<std::string> command;
        std::optional<std::filesystem::path> folder;
    };
    // Only bot.py is created. A program given with a slash yields its folder though nothing here
    // creates it, and it wins over a script argument, as /opt/bot/run shows. An argument after a
    // bare program name counts only if it is an existing file, so missing.js and print(1) give no
    // folder. Relative paths are taken from dir.
    const std::vector<Case> cases = {
        {{"python3", "bots/alice/bot.py"}, dir / "bots" / "alice"},
        {{"python3", "-u", "bots/alice/bot.py", "3"}, dir / "bots" / "alice"},
        {{"./bots/alice/run"}, dir / "bots" / "alice"},
        {{"/opt/bot/run", "bots/alice/bot.py"}, "/opt/bot"},
        {{"python3", "-c", "print(1)"}, std::nullopt},
        {{"node", "missing.js"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_folder(c.command, dir), c.folder) << c.command.back();
    }
    std::filesystem::remove_all(dir);
}

TEST(BotCgroup, LimitsTheProcessesOfAGroupAndKillsWhatIsLeft) {
    const auto support = find_cgroups();
    if (support.kind == CgroupKind::None) {
        GTEST_SKIP() << "no control groups here: " << support.problem;
    }
    // The 8 is the process limit; the other two limits stay unset. The process id in the name
    // keeps test runs going on at the same time from sharing a group.
    auto group = BotCgroup::create(support, "test-" + std::to_string(::getpid()),
                                   {std::nullopt, 8, std::nullopt});
    ASSERT_TRUE(group.has_value()) << group.error();
    ProcessSpec launch;
    launch.program = find_program("python3", "/").value();
    // Twenty sleepers asked for, refused forks shrugged off.
    launch.argv = {"python3", "-c",
                   "import os, time\n"
                   "for i in range(20):\n"
                   "    try:\n"
                   "        if os.fork() == 0:\n"
                   "            time.sleep(60)\n"
                   "            os._exit(0)\n"
                   "    except OSError:\n"
                   "        pass\n"
                   "time.sleep(60)\n"};
    launch.pipe_stdout = false;
    launch.pipe_stderr = false;
    // Only the first process is placed in the group; those it forks inherit the membership, which
    // is how they come to count against the limit.
    launch.cgroups = group->procs_files();
    auto child = ChildProcess::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    // Takes the largest count over the files, not the sum: with several hierarchies the same
    // process is listed in each of them. A file that cannot be opened counts as 0.
    auto members = [&] {
        std::size_t most = 0;
        for (const auto& procs : group->procs_files()) {
            std::ifstream in(procs);
            std::size_t n = 0;
            for (std::string pid; in >> pid;) {
                ++n;
            }
            most = std::max(most, n);
        }
        return most;
    };
    // Python needs time to start and fork, so this polls for up to 500 * 10 ms = 5 s. The further
    // 100 ms gives a ninth process the chance to show up if the limit failed. The 8 are the parent
    // and 7 children; the other 13 forks are refused.
    for (int i = 0; i < 500 && members() < 8; ++i) {
        ::usleep(10000);
    }
    ::usleep(100000);
    EXPECT_EQ(members(), 8u) << "as many processes as the group allows, no more";
    group->kill_all();
    // Read before the child is waited for, so kill_all must not return while the group still lists
    // members.
    EXPECT_EQ(members(), 0u);
    EXPECT_TRUE(child->wait().signalled);
}

TEST(CpuTime, IsReadFromEitherKindOfGroupFile) {
    using std::chrono::microseconds;
    struct Case {
        CpuTimeFormat format;
        std::string text;
        std::optional<microseconds> expected;
    };
    // The V1 figure is in nanoseconds and is cut, not rounded: 14812345678 / 1000 gives 14812345.
    // V2 lines may come in any order, but the key must match whole, so usage_usecs is refused.
    // Text without a readable number gives no value rather than zero, which would pass for an idle
    // bot.
    const std::vector<Case> cases = {
        {CpuTimeFormat::V1Usage, "14812345678\n", microseconds(14812345)},
        {CpuTimeFormat::V1Usage, "0\n", microseconds(0)},
        {CpuTimeFormat::V1Usage, "", std::nullopt},
        {CpuTimeFormat::V1Usage, "12x\n", std::nullopt},
        {CpuTimeFormat::V2Stat,
         "usage_usec 2500000\nuser_usec 2000000\nsystem_usec 500000\nnr_periods 0\n",
         microseconds(2500000)},
        {CpuTimeFormat::V2Stat, "user_usec 1\nusage_usec 7\n", microseconds(7)},
        {CpuTimeFormat::V2Stat, "usage_usecs 7\nuser_usec 1\n", std::nullopt},
        {CpuTimeFormat::V2Stat, "usage_usec \n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_cpu_time(c.format, c.text), c.expected) << c.text;
    }
}

TEST(CpuTime, AReaderFollowsTheFileAsItChanges) {
    char dir_template[] = "/tmp/cpu-time-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dir_template);
    const auto file = dir / "cpu.stat";
    std::ofstream(file) << "usage_usec 100\nuser_usec 60\n";
    auto reader = CpuTimeReader::open(file, CpuTimeFormat::V2Stat);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->read(), std::chrono::microseconds(100));
    // The temporary stream closes at the end of the statement, so the new text is on disk before
    // the read. It truncates the same file in place; a reader that kept its first value would
    // still answer 100.
    std::ofstream(file) << "usage_usec 123456789\nuser_usec 60\n";
    EXPECT_EQ(reader->read(), std::chrono::microseconds(123456789));

    // A file that exists but holds no usage must be refused at open already, not at the first
    // read.
    std::ofstream(dir / "garbled") << "nothing of the kind\n";
    EXPECT_FALSE(CpuTimeReader::open(dir / "garbled", CpuTimeFormat::V2Stat).has_value());
    EXPECT_FALSE(CpuTimeReader::open(dir / "missing", CpuTimeFormat::V1Usage).has_value());
    std::filesystem::remove_all(dir);
}

TEST(CpuTime, AProcessStoppedByItsOwnLimitIsToldFromOtherEnds) {
    struct Case {
        ExitStatus status;
        bool by_cpu_limit;
    };
    // The flag tells death by signal from an ordinary exit, and the number is the signal or the
    // exit code. A plain exit code equal to SIGXCPU therefore does not count, while 128 + SIGXCPU
    // does. SIGKILL has many other causes, so it is no proof of a CPU limit.
    const std::vector<Case> cases = {
        {{true, SIGXCPU}, true},        // the program itself
        {{false, 128 + SIGXCPU}, true}, // bubblewrap's report of it
        {{true, SIGKILL}, false},       {{false, 128 + SIGKILL}, false},
        {{false, SIGXCPU}, false},      {{false, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ended_by_cpu_limit(c.status), c.by_cpu_limit) << c.status.describe();
    }
    EXPECT_EQ(process_cpu_limit_reason(14),
              "over its CPU time: 14 s used by one of its processes, 14 s allowed");

    // The limits a sandbox without CPU accounting gives: SIGXCPU first.
    ProcessSpec launch;
    launch.program = find_program("python3", "/").value();
    launch.argv = {"python3", "-c", "while True:\n    pass\n"};
    launch.pipe_stdout = false;
    launch.pipe_stderr = false;
    // Soft limit 1 s, hard limit 2 s: the loop should die of SIGXCPU after one second of CPU. Were
    // that signal to be survived, SIGKILL would end the loop at two and the check below would
    // fail.
    launch.limits.push_back({RLIMIT_CPU, 1, 2});
    auto child = ChildProcess::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto status = child->wait();
    EXPECT_TRUE(ended_by_cpu_limit(status)) << status.describe();
}

TEST(BotCgroup, CountsTheCpuTimeOfAllItsProcesses) {
    const auto support = find_cgroups();
    if (support.kind == CgroupKind::None || !support.cpu_time) {
        GTEST_SKIP() << "no CPU time per group here: " << support.describe();
    }
    auto group = BotCgroup::create(support, "cpu-" + std::to_string(::getpid()),
                                   {std::nullopt, 8, std::nullopt});
    ASSERT_TRUE(group.has_value()) << group.error();
    ASSERT_TRUE(group->cpu_time().has_value());
    // A baseline, so that only what is used from here on is compared.
    const auto before = *group->cpu_time();
    ProcessSpec launch;
    launch.program = find_program("python3", "/").value();
    // Two children that burn 0.3 s of CPU each and end: what ended counts as well.
    launch.argv = {"python3", "-c",
                   "import os, time\n"
                   "for i in range(2):\n"
                   "    if os.fork() == 0:\n"
                   "        end = time.process_time() + 0.3\n"
                   "        while time.process_time() < end:\n"
                   "            pass\n"
                   "        os._exit(0)\n"
                   "for i in range(2):\n"
                   "    os.wait()\n"};
    launch.pipe_stdout = false;
    launch.pipe_stderr = false;
    launch.cgroups = group->procs_files();
    auto child = ChildProcess::start(launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    // The script reaps both children before it ends, so their time is complete in the group once
    // this returns; a failed script would show up here and not as a puzzling CPU figure.
    EXPECT_EQ(child->wait(), ExitStatus{});
    const auto used = *group->cpu_time() - before;
    // Two children at 0.3 s make at least 600 ms. The upper bound is loose to leave room for the
    // start of Python, which is charged to the group too.
    EXPECT_GE(used, std::chrono::milliseconds(600));
    EXPECT_LT(used, std::chrono::seconds(3));
}

TEST(Sandbox, DescribesWhatItEnforces) {
    auto sandbox = Sandbox::prepare();
    if (!sandbox) {
        GTEST_SKIP() << sandbox.error();
    }
    EXPECT_TRUE(sandbox->bwrap().is_absolute());
    EXPECT_NE(sandbox->limits_description().find("per process"), std::string::npos);
    // No folder, 64 MiB (64 * 2^20 = 67108864 bytes) and 10 s of CPU time; the limits checked
    // below derive from that 10.
    BotLaunch bot{"alice_1",   {"true"}, "/", std::nullopt, {{"GRIDARENA_BOT", "alice_1"}},
                  64ull << 20, 10};
    auto launch = sandbox->launch(bot);
    ASSERT_TRUE(launch.has_value()) << launch.error();
    EXPECT_FALSE(launch->process.inherit_environment);
    // The bare name true has to be resolved to a full path before launch.
    EXPECT_EQ(launch->process.argv.back(), "/usr/bin/true");
    EXPECT_EQ(launch->cgroup.has_value(), sandbox->cgroups().kind != CgroupKind::None);
    const auto cpu =
        std::ranges::find(launch->process.limits, int{RLIMIT_CPU}, &ResourceLimit::resource);
    ASSERT_NE(cpu, launch->process.limits.end());
    if (sandbox->cgroups().cpu_time) {
        EXPECT_EQ(cpu->value, 11u) << "the runner stops the group; its processes' limit is after";
        EXPECT_FALSE(cpu->hard.has_value());
    } else {
        EXPECT_EQ(cpu->value, 10u);
        EXPECT_EQ(cpu->hard, 11u) << "SIGXCPU at the limit, SIGKILL a second later";
    }
    // Comparing two booleans checks both directions: the per-bot wording must appear with group
    // CPU accounting and must be absent without it.
    EXPECT_EQ(sandbox->limits_description().starts_with(
                  "memory, process count and CPU time per bot over all its processes"),
              sandbox->cgroups().cpu_time);
    // 14849999 microseconds is 14.849999 s, shown with one decimal as 14.8.
    EXPECT_EQ(cpu_limit_reason(std::chrono::microseconds(14'849'999), 14),
              "over its CPU time: 14.8 s used by all its processes, 14 s allowed");
}

} // namespace
} // namespace gridarena
