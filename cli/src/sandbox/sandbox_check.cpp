/*
 * Adds the `sandbox-check` command, which prepares the sandbox and prints what it will and will
 * not enforce. The registered callback runs print_check(), which ends the command with code 1 when
 * Sandbox::prepare() fails and otherwise passes the sandbox to print_sandbox_report(). The report
 * needs a prepared Sandbox and starts nothing itself. Its upper part and its "Not enforced" list
 * depend on the same flags, so a change to one usually needs a change to the other.
 */
#include "sandbox/sandbox_check.hpp"

#include "sandbox/sandbox.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace gridarena {

namespace {

// prepare() does real work even for this report: it removes stale groups and starts bubblewrap
// once.
void print_check() {
    auto sandbox = Sandbox::prepare();
    fmt::print("Sandbox of this machine, as `gridarena run --sandbox` uses it:\n");
    if (!sandbox) {
        fmt::print("  not available: {}\n", sandbox.error());
        fmt::print("`run --sandbox` stops with this message; it never plays unsandboxed.\n");
        // Flushed before the throw, so the reason is out before the exception leaves this
        // function. The 1 it carries is the exit code.
        std::fflush(stdout);
        throw CLI::RuntimeError(1);
    }
    print_sandbox_report(*sandbox);
}

} // namespace

void print_sandbox_report(const Sandbox& sandbox) {
    const auto& cgroups = sandbox.cgroups();
    const bool grouped = cgroups.kind != CgroupKind::None;
    std::vector<std::string> system;
    for (const auto& entry : sandbox.system()) {
        system.push_back(entry.path);
    }
    fmt::print("  bubblewrap      {} (a trial run worked)\n", sandbox.bwrap().string());
    fmt::print("  namespaces      user, pid, network, IPC, UTS, cgroup: a bot sees no other "
               "process and cannot signal one, has no network (a loopback of its own only)\n");
    // launch() leaves scratch_bytes at its default, so a fresh SandboxedCommand tells the size
    // bots get. Shifting by 20 turns bytes into MiB.
    fmt::print("  writable        {}: {} MiB each, empty at the start; nothing else\n",
               fmt::join(sandbox_scratch, ", "), SandboxedCommand{}.scratch_bytes >> 20);
    fmt::print("  read-only       /, /dev, the system ({}), the bot's folder; nothing of the run "
               "folder or other bots\n",
               fmt::join(system, ", "));
    fmt::print("  unreadable      {}\n", fmt::join(sandbox.hidden(), ", "));
    std::vector<std::string_view> calls = refused_system_calls();
    std::ranges::sort(calls);
    fmt::print("  system calls    refused (ENOSYS): {}\n", fmt::join(calls, ", "));
    fmt::print("  environment     GRIDARENA_*, PATH, HOME and LANG only\n");
    fmt::print("  bots run as     {}\n", sandbox.runs_as());
    fmt::print("  control groups  {}\n", grouped ? cgroups.describe() : "none: " + cgroups.problem);
    fmt::print("  memory          {}\n", grouped ? "memory_mb per bot, over all its processes"
                                                 : "memory_mb per process (address space)");
    fmt::print("  processes       {}\n", grouped ? fmt::format("{} per bot", sandbox_processes)
                                                 : std::string("not limited per bot"));
    fmt::print("  CPU share       {}\n",
               grouped && cgroups.cpu_share
                   ? std::string("limits.cpus cores at once per bot (1 by default), over all its "
                                 "processes and sessions")
                   : std::string("not limited: a bot may keep every core busy"));
    // Decides both the CPU time line and the first entry under "Not enforced", so the two cannot
    // contradict each other.
    const bool cpu_grouped = grouped && cgroups.cpu_time;
    // The formula is only text here. With init_ms 1000, 80 turns and turn_ms 100 it gives 2 + 1 x
    // 11 + 8 = 21 s. The interval of 200 ms is shown as 0.2 s.
    fmt::print("  CPU time        {}: 2 s + init_ms x (1 + turns / 8) + turns x turn_ms\n",
               cpu_grouped ? fmt::format("per bot over all its processes (its group's total, "
                                         "read every {} s), and per process 1 s later",
                                         sandbox_cpu_check_every.count() / 1000.0)
                           : std::string("per process (SIGXCPU, then SIGKILL 1 s later)"));
    fmt::print("  file size       {} MiB per file\n", sandbox_file_bytes >> 20);
    fmt::print("Not enforced:\n");
    if (!cpu_grouped) {
        fmt::print("  - CPU time over all of a bot's processes together (each process has its "
                   "own limit)\n");
    }
    // The exact opposite of the test for the CPU share line above; change both together.
    if (!grouped || !cgroups.cpu_share) {
        fmt::print("  - the share of the CPU: a bot with many busy processes can slow every other "
                   "bot down\n");
    }
    if (!grouped) {
        fmt::print("  - memory over all of a bot's processes together, and the number of its "
                   "processes\n");
    }
    if (const auto problem = sandbox.own_ids_problem(); !problem.empty()) {
        fmt::print("  - a uid of its own per bot: {}\n", problem);
    }
    fmt::print("  - wall-clock time: the turn and init limits of the match apply as always\n");
    std::fflush(stdout);
}

// The callback runs only when the subcommand is given. It captures nothing, so it depends on no
// local of this function.
void register_sandbox_commands(CLI::App& app) {
    auto* check = app.add_subcommand(
        "sandbox-check", "Show what `run --sandbox` will and will not enforce on this machine");
    check->callback([] { print_check(); });
}

} // namespace gridarena
