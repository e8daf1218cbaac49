#pragma once

#include "common/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace gridarena {

/// How a child process ended.
struct ExitStatus {
    bool signalled = false;
    int value = 0; // the exit code, or the signal number when signalled

    /// "status 1" or "killed by signal 9".
    [[nodiscard]] std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

/// A descriptor of the caller's that the started program gets at a number of its own, from 3 up
/// to (not including) `passed_fd_end`.
struct PassedFd {
    int fd = -1;
    int number = 3;
};
constexpr int passed_fd_end = 16;

/// A resource limit (setrlimit) set on the started program, soft and hard alike.
struct ResourceLimit {
    int resource = 0; // RLIMIT_CPU, RLIMIT_NPROC, ...
    std::uint64_t value = 0;
    std::optional<std::uint64_t> hard = std::nullopt; // none: the same as value
};

/// What to start and how: an argument vector, never a shell command line.
struct ProcessSpec {
    std::filesystem::path program; // resolved executable (see find_program)
    std::vector<std::string> argv; // argv[0] is what the program sees as its name
    std::filesystem::path cwd;     // empty: the runner's own
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing) the environment
    bool inherit_environment = true; // false: the program sees `env` and nothing else
    std::optional<std::uint64_t> address_space_bytes;
    std::vector<ResourceLimit> limits;
    // cgroup.procs files the program is moved into before it starts, so that everything it
    // forks is counted and limited with it.
    std::vector<std::filesystem::path> cgroups;
    std::optional<std::pair<uid_t, gid_t>> run_as; // a root runner's bots run as this user
    bool pipe_stdin = true;                        // otherwise the runner's own stream is inherited
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    // The program's ends of its stdin and stdout pipes at 3 and 4 instead of 0 and 1, which then
    // read and write /dev/null: a wrapper that holds its own standard streams as long as the
    // program runs (bubblewrap does) would otherwise hide that the program closed them.
    bool pipes_at_3_and_4 = false;
    std::vector<PassedFd> passed_fds;
    // A descriptor the shepherd keeps open as long as the program runs (and the program does
    // not get): a lock held for the program's life, which a killed runner cannot leave behind.
    int held_by_shepherd = -1;
    // The program in a process namespace of its own, whose first process is the shepherd: no
    // process of it can see, signal or outlive the runner, whatever it does (with a user
    // namespace of the same ids when the runner is not root). Where the system refuses one,
    // the program starts without, and `ChildProcess::contained` says so.
    bool own_pid_namespace = false;
};

/// A started child in its own process group, with the runner's ends of its pipes
/// (non-blocking). The destructor kills the whole group and reaps the child, so no child
/// outlives its owner.
///
/// The process the runner sees is a small shepherd that runs the program as its only child and
/// ends with the program's status (passed to the runner in a page they share). It collects
/// whatever the program leaves behind (it is a child subreaper, or the first process of the
/// program's own process namespace) and kills all of it once the program has ended, and it dies
/// with the runner's thread that started it, taking the program and all it started along: a
/// `kill -9` of the runner leaves nothing behind, even processes that left the group with
/// setsid(). In a namespace of its own, the program cannot kill the shepherd either.
class ChildProcess {
public:
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const ProcessSpec& launch);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    UniqueFd& stdin_fd() { return stdin_; }
    UniqueFd& stdout_fd() { return stdout_; }
    UniqueFd& stderr_fd() { return stderr_; }

    /// Signals every process of the child's group, as long as the child is not reaped (its
    /// zombie keeps the group id from being reused).
    void signal_group(int signal_number) const;

    /// Reaps the child if it has ended, first killing what is left of its group. Never blocks.
    std::optional<ExitStatus> poll_exit();
    /// Blocks until the child has ended (killing the rest of its group) and reaps it.
    ExitStatus wait();
    [[nodiscard]] const std::optional<ExitStatus>& exit_status() const { return exit_; }
    /// Whether the program runs in a process namespace of its own (see `ProcessSpec`).
    [[nodiscard]] bool contained() const { return contained_; }

private:
    ChildProcess() = default;
    ExitStatus finish(int wait_status);
    void release_status_page();

    pid_t pid_ = -1;
    bool contained_ = false;
    // Where the shepherd leaves the program's wait status (see the .cpp).
    void* status_page_ = nullptr;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> exit_;
};

/// Makes this process the reaper of every orphan among its descendants, so that a process that
/// escaped its group comes back to it and `sweep_descendants` finds it.
void become_subreaper();

/// Keeps processes of the same user (unsandboxed bots) out of this process's /proc files: its
/// memory, its descriptors and its environment, which would let them write into the runner or
/// into another bot's pipes. A process it starts keeps this until it runs another program.
void hide_from_children();

/// Kills and reaps every child of this process that no `ChildProcess` owns any more (orphans
/// adopted as subreaper, leftovers of ended children), until none is left. Children still
/// owned by a live `ChildProcess` are left alone.
void sweep_descendants(const std::vector<pid_t>& keep = {});

/// Finds the executable a command's first word names: a word with a slash is a path (relative
/// to `base_dir`), a bare word is looked up in PATH. Explains what is wrong when none is found.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
find_program(const std::string& word, const std::filesystem::path& base_dir);

} // namespace gridarena
