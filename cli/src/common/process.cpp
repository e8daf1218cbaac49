#include "common/process.hpp"

#include "common/start_failure.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace gridarena {

std::string ExitStatus::describe() const {
    return signalled ? "killed by signal " + std::to_string(value)
                     : "status " + std::to_string(value);
}

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    return Pipe{UniqueFd{fds[0]}, UniqueFd{fds[1]}};
}

std::vector<std::string> child_environment(const ProcessSpec& launch) {
    std::vector<std::string> env;
    for (char** e = launch.inherit_environment ? environ : nullptr; e != nullptr && *e != nullptr;
         ++e) {
        const std::string_view entry{*e};
        bool replaced = false;
        for (const auto& [key, value] : launch.env) {
            if (entry.starts_with(key + "=")) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    for (const auto& [key, value] : launch.env) {
        std::string entry = key;
        entry += '=';
        entry += value;
        env.push_back(std::move(entry));
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Closes every descriptor from `first` up, except `keep` and `also_keep` (-1: none).
// Async-signal-safe.
void close_from(int first, int keep, int also_keep = -1) {
    auto close_range_or_loop = [](unsigned low, unsigned high) {
        if (low > high) {
            return;
        }
        if (::syscall(SYS_close_range, low, high, 0) != 0) {
            const unsigned limit = std::min(high, 65535u);
            for (unsigned fd = low; fd <= limit; ++fd) {
                ::close(static_cast<int>(fd));
            }
        }
    };
    const int low = std::min(keep, also_keep);
    const int high = std::max(keep, also_keep);
    unsigned from = static_cast<unsigned>(first);
    for (const int kept : {low, high}) {
        if (kept >= first && static_cast<unsigned>(kept) >= from) {
            if (static_cast<unsigned>(kept) > from) {
                close_range_or_loop(from, static_cast<unsigned>(kept) - 1);
            }
            from = static_cast<unsigned>(kept) + 1;
        }
    }
    close_range_or_loop(from, ~0u);
}

// Writes `value` in decimal into `out` (at least 24 bytes); returns the length. Async-signal-safe.
std::size_t format_decimal(long long value, char* out) {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (negative) {
        out[length++] = '-';
    }
    while (n > 0) {
        out[length++] = digits[--n];
    }
    out[length] = '\0';
    return length;
}

// One entry as getdents64 returns it.
struct DirEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// The parent pid in a /proc/N/stat text, or -1. The command name in parentheses may hold any
// byte, so the fields are found after its last ')'.
pid_t stat_parent(const char* text, std::size_t size) {
    std::size_t close = size;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == ')') {
            close = i;
        }
    }
    // ") S 1234 ..."
    if (close + 4 >= size) {
        return -1;
    }
    std::size_t i = close + 4;
    pid_t ppid = 0;
    bool any = false;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
        ppid = ppid * 10 + (text[i] - '0');
        any = true;
        ++i;
    }
    return any ? ppid : -1;
}

// Calls `visit` with the pid of every process whose parent is `parent`, found by reading the
// stat file of every process on the machine. Only system calls and no allocation.
template <typename Visit>
void for_each_process_child_of(pid_t parent, Visit visit) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return;
    }
    alignas(8) char entries[8192];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirEntry*>(entries + at);
            at += entry->length;
            const char* name = entry->name;
            if (name[0] < '1' || name[0] > '9') {
                continue;
            }
            char path[48] = "/proc/";
            std::size_t n = 6;
            for (const char* c = name; *c != '\0' && n < 32; ++c) {
                path[n++] = *c;
            }
            const char tail[] = "/stat";
            for (const char c : tail) {
                path[n++] = c;
            }
            const int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (stat_fd < 0) {
                continue;
            }
            char text[512];
            const auto size = ::read(stat_fd, text, sizeof text);
            ::close(stat_fd);
            if (size > 0 && stat_parent(text, static_cast<std::size_t>(size)) == parent) {
                pid_t pid = 0;
                for (const char* c = name; *c >= '0' && *c <= '9'; ++c) {
                    pid = pid * 10 + (*c - '0');
                }
                visit(pid);
            }
        }
    }
    ::close(proc);
}

// Reads the pids listed in a /proc/.../children file, space-separated, and calls `visit` with
// each. Only system calls; false when the file cannot be opened.
template <typename Visit>
bool read_children_file(const char* path, Visit visit) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[4096];
    pid_t pid = 0;
    bool in_number = false;
    for (;;) {
        const auto got = ::read(fd, text, sizeof text);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (long i = 0; i < got; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                pid = pid * 10 + (text[i] - '0');
                in_number = true;
            } else if (in_number) {
                visit(pid);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number) {
        visit(pid);
    }
    ::close(fd);
    return true;
}

// Calls `visit` with the pid of every child of the calling process, from the children lists
// of its threads: the cost is that of its own children, not of every process on the machine.
// Only system calls and no allocation, so the shepherd may use it between fork and exec.
// A kernel without those lists is asked the old way, by reading every process's parent.
template <typename Visit>
void for_each_child(Visit visit) {
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) {
        return;
    }
    bool listed = false;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirEntry*>(entries + at);
            at += entry->length;
            if (entry->name[0] < '1' || entry->name[0] > '9') {
                continue;
            }
            char path[64] = "/proc/self/task/";
            std::size_t n = 16;
            for (const char* c = entry->name; *c != '\0' && n < 40; ++c) {
                path[n++] = *c;
            }
            for (const char c : "/children") {
                path[n++] = c;
            }
            listed = read_children_file(path, visit) || listed;
        }
    }
    ::close(tasks);
    if (!listed) {
        for_each_process_child_of(::getpid(), visit);
    }
}

// Kills and reaps every child of the calling process but `keep`, until none is left: killed
// processes hand their own children to it (as subreaper), so it goes round again. Only system
// calls; the shepherd uses it.
template <typename Keep>
void kill_children(Keep keep) {
    for (int round = 0; round < 1000; ++round) {
        bool found = false;
        for_each_child([&](pid_t pid) {
            if (!keep(pid)) {
                found = true;
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        });
        if (!found) {
            return;
        }
    }
}

[[noreturn]] void report_and_exit(int report) {
    const int e = errno;
    [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
}

// The program itself, in the shepherd's child: limits, cgroups, then exec.
// fork(2) without the C library's wrapper. The shepherd may itself be a raw clone of a runner
// with threads (the live viewer's), made while one of them held an allocator lock; the
// wrapper takes those locks before forking and would wait for ever on one whose holder does
// not exist here.
pid_t fork_as_is() {
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
}

[[noreturn]] void exec_program(const ProcessSpec& launch, const char* program, char* const* argv,
                               char* const* envp, pid_t shepherd, int report) {
    sigset_t all;
    sigemptyset(&all);
    for (int sig = 1; sig < NSIG; ++sig) {
        ::signal(sig, SIG_DFL);
    }
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != shepherd) {
        ::_exit(127);
    }
    char pid_text[24];
    const auto pid_length = format_decimal(::getpid(), pid_text);
    for (const auto& cgroup : launch.cgroups) {
        const int fd = ::open(cgroup.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, pid_text, pid_length) != static_cast<ssize_t>(pid_length)) {
            report_and_exit(report);
        }
        ::close(fd);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (launch.address_space_bytes) {
        const rlimit as{*launch.address_space_bytes, *launch.address_space_bytes};
        ::setrlimit(RLIMIT_AS, &as);
    }
    for (const auto& limit : launch.limits) {
        const rlimit value{limit.value, limit.hard.value_or(limit.value)};
        ::setrlimit(static_cast<__rlimit_resource_t>(limit.resource), &value);
    }
    // The system calls themselves: this process has one thread, whatever the runner had, and
    // the library's wrappers would try to change the ids of threads it only remembers.
    if (launch.run_as && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                          ::syscall(SYS_setgid, launch.run_as->second) != 0 ||
                          ::syscall(SYS_setuid, launch.run_as->first) != 0)) {
        report_and_exit(report);
    }
    ::execve(program, argv, envp);
    report_and_exit(report);
}

// The lines of a user namespace's uid_map and gid_map that map one id onto itself, made before
// the child exists (it may not allocate).
struct IdMaps {
    std::string uid;
    std::string gid;
};

std::string fmt_id_map(unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1\n";
}

// Writes the whole text into one of the calling process's own /proc files. Only system calls.
bool write_own_proc_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// What the shepherd leaves for the runner in the page they share: the program's wait status.
// The shepherd's own exit cannot tell it: the first process of a process namespace is not
// ended by a signal it sends itself.
struct SharedStatus {
    std::uint32_t written; // status_written once `status` holds the program's end
    int status;
};
constexpr std::uint32_t status_written = 0x5eed;

// Moves the descriptor above every number a program gets one at, so that putting the others in
// place cannot overwrite it. -1 stays -1.
int lift(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, passed_fd_end);
}

// Kills every process of the shepherd's namespace, or of its tree where it has none of its
// own, and reaps them all. Only system calls.
void kill_leftovers(bool namespace_init) {
    if (namespace_init) {
        // Every process of the namespace but this one; the orphans among them are its
        // children, and the others follow their killed parents.
        ::kill(-1, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        return;
    }
    kill_children([](pid_t) { return false; });
}

// Runs in the child between fork and exec: only async-signal-safe calls. Reports the failing
// errno through `report` (close-on-exec, so a successful exec closes it silently). This child
// becomes the shepherd described in the header. `go` (in a namespace of its own) gives one
// byte once the runner has set the namespace up, and nothing when the runner died first.
[[noreturn]] void exec_child(const ProcessSpec& launch, const char* program, char* const* argv,
                             char* const* envp, int in, int out, int err, int report, pid_t runner,
                             int go, const IdMaps* maps, SharedStatus* shared,
                             const char* const* group_dirs) {
    ::setpgid(0, 0);
    // The runner's death arrives as SIGUSR2, the program's end as SIGCHLD; both are taken
    // with sigwaitinfo, so they stay blocked. Signals for the group are meant for the program.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGUSR2);
    ::sigprocmask(SIG_SETMASK, &waited, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        ::signal(sig, SIG_IGN);
    }
    ::signal(SIGCHLD, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
    const bool namespace_init = ::getpid() == 1;
    if (maps != nullptr) {
        // A user namespace maps this process's own ids, and nothing else, onto themselves. A
        // process hidden like the runner may not write its own /proc files: it shows itself
        // only until the program starts.
        ::prctl(PR_SET_DUMPABLE, 1);
        if (!write_own_proc_file("/proc/self/uid_map", maps->uid) ||
            !write_own_proc_file("/proc/self/setgroups", "deny") ||
            !write_own_proc_file("/proc/self/gid_map", maps->gid)) {
            report_and_exit(report);
        }
        ::prctl(PR_SET_DUMPABLE, 0);
    }
    if (go >= 0) {
        // The runner's pid cannot be seen from here: its end shows as the end of the pipe.
        char byte = 0;
        ssize_t got;
        while ((got = ::read(go, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) {
            ::_exit(127);
        }
        ::close(go);
    } else if (::getppid() != runner) {
        ::_exit(127); // the runner is already gone
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Every descriptor the program gets is first moved out of the way of the numbers it gets
    // them at; what is left of the runner's (other bots' pipes, the live viewer's sockets) is
    // closed, whether or not it was opened close-on-exec. The report pipe closes on exec.
    const int lifted_report = lift(report);
    if (lifted_report < 0) {
        report_and_exit(report);
    }
    report = lifted_report;
    in = lift(in);
    out = lift(out);
    err = lift(err);
    const int held = lift(launch.held_by_shepherd);
    int passed[passed_fd_end];
    for (int& fd : passed) {
        fd = -1;
    }
    for (const auto& p : launch.passed_fds) {
        if (p.number < 3 || p.number >= passed_fd_end) {
            errno = EBADF;
            report_and_exit(report);
        }
        passed[p.number] = lift(p.fd);
        if (passed[p.number] < 0) {
            report_and_exit(report);
        }
    }
    const bool high = launch.pipes_at_3_and_4;
    if (high) {
        passed[3] = in;
        passed[4] = out;
        in = out = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0) ||
        (err >= 0 && ::dup2(err, 2) < 0)) {
        report_and_exit(report);
    }
    for (int number = 3; number < passed_fd_end; ++number) {
        if (passed[number] >= 0 ? ::dup2(passed[number], number) < 0 : false) {
            report_and_exit(report);
        }
        if (passed[number] < 0) {
            ::close(number);
        }
    }
    close_from(passed_fd_end, report, held);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) {
        report_and_exit(report);
    }
    const pid_t shepherd = ::getpid();
    const pid_t child = fork_as_is();
    if (child < 0) {
        report_and_exit(report);
    }
    if (child == 0) {
        exec_program(launch, program, argv, envp, shepherd, report);
    }
    // The shepherd holds none of the program's streams, so that their ends are the program's.
    close_from(3, held);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(null, fd);
    }
    ::close(null);
    int program_status = 0;
    bool runner_gone = false;
    for (;;) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&waited, &info);
        if (sig == SIGUSR2) {
            runner_gone = true;
            ::kill(child, SIGKILL);
            continue;
        }
        if (sig != SIGCHLD) {
            continue;
        }
        // Orphans adopted from the program's tree end here too; only the program's end counts.
        bool ended = false;
        for (;;) {
            int status = 0;
            const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
            if (reaped <= 0) {
                break;
            }
            if (reaped == child) {
                program_status = status;
                ended = true;
            }
        }
        if (ended) {
            break;
        }
    }
    kill_leftovers(namespace_init);
    // The runner would have read and removed the program's control groups; without it, they
    // go with the program, or they would be left behind.
    for (const char* const* dir = group_dirs; runner_gone && dir != nullptr && *dir != nullptr;
         ++dir) {
        for (int attempt = 0; attempt < 100 && ::rmdir(*dir) != 0 && errno == EBUSY; ++attempt) {
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    shared->status = program_status;
    __atomic_store_n(&shared->written, status_written, __ATOMIC_RELEASE);
    ::_exit(0);
}

// Starts the shepherd as the first process of a process namespace of its own (and a user
// namespace mapping only this process's ids onto themselves, for a runner that is not root,
// which may make one only so). -1 with errno where the system refuses either.
pid_t clone_contained() {
    const bool root = ::geteuid() == 0;
    const unsigned long flags = CLONE_NEWPID | (root ? 0UL : CLONE_NEWUSER) | SIGCHLD;
    // Like fork: the child goes on from here on a copy of this stack.
    return static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, 0));
}

} // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const ProcessSpec& launch) {
    if (launch.argv.empty()) {
        return std::unexpected("empty command");
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed (the live viewer may run threads).
    std::vector<std::string> argv_strings = launch.argv;
    std::vector<std::string> env_strings = child_environment(launch);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    const std::string program = launch.program.string();
    const pid_t runner = ::getpid();

    // A runner started with a standard stream closed would hand that number to a pipe, and
    // the child's dup2 onto it would then keep it close-on-exec.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            ::open("/dev/null", O_RDWR);
        }
    }
    Pipe in, out, err;
    for (auto [wanted, pipe] :
         {std::pair{launch.pipe_stdin, &in}, std::pair{launch.pipe_stdout, &out},
          std::pair{launch.pipe_stderr, &err}}) {
        if (wanted) {
            auto made = make_pipe();
            if (!made) {
                return std::unexpected(made.error());
            }
            *pipe = std::move(*made);
        }
    }
    auto report = make_pipe();
    if (!report) {
        return std::unexpected(report.error());
    }
    void* page = ::mmap(nullptr, sizeof(SharedStatus), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return std::unexpected(std::string("cannot start a process: ") + std::strerror(errno));
    }
    ChildProcess child;
    child.status_page_ = page;
    auto* shared = static_cast<SharedStatus*>(page);

    std::vector<std::string> group_dirs;
    group_dirs.reserve(launch.cgroups.size());
    for (const auto& procs : launch.cgroups) {
        group_dirs.push_back(procs.parent_path().string());
    }
    auto group_dir_pointers = pointers(group_dirs);
    std::optional<Pipe> go;
    const IdMaps maps{fmt_id_map(::geteuid()), fmt_id_map(::getegid())};
    pid_t pid = -1;
    if (launch.own_pid_namespace) {
        auto made = make_pipe();
        if (!made) {
            return std::unexpected(made.error());
        }
        go = std::move(*made);
        pid = clone_contained();
        if (pid < 0) {
            go.reset(); // refused here: the program runs without a namespace of its own
        }
    }
    if (pid < 0) {
        pid = ::fork();
    }
    if (pid < 0) {
        return std::unexpected(std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        exec_child(launch, program.c_str(), argv.data(), envp.data(),
                   launch.pipe_stdin ? in.read.get() : -1,
                   launch.pipe_stdout ? out.write.get() : -1,
                   launch.pipe_stderr ? err.write.get() : -1, report->write.get(), runner,
                   go ? go->read.get() : -1, go && ::geteuid() != 0 ? &maps : nullptr, shared,
                   group_dir_pointers.data());
    }
    // Both sides set the group so that signalling it right away cannot miss the child.
    ::setpgid(pid, pid);
    child.pid_ = pid;
    if (go) {
        go->read.reset();
        const char byte = 1;
        if (::write(go->write.get(), &byte, 1) != 1) {
            const int error = errno;
            child.signal_group(SIGKILL);
            child.wait();
            return std::unexpected(std::string("cannot set up the process namespace: ") +
                                   std::strerror(error));
        }
        child.contained_ = true;
    }
    report->write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        child.wait();
        return std::unexpected(start_failure(program, child_errno));
    }
    child.stdin_ = std::move(in.write);
    child.stdout_ = std::move(out.read);
    child.stderr_ = std::move(err.read);
    for (UniqueFd* fd : {&child.stdin_, &child.stdout_, &child.stderr_}) {
        if (fd->valid()) {
            set_nonblocking(fd->get());
        }
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), contained_(other.contained_),
      status_page_(std::exchange(other.status_page_, nullptr)), stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)), exit_(other.exit_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !exit_) {
            signal_group(SIGKILL);
            wait();
        }
        release_status_page();
        pid_ = std::exchange(other.pid_, -1);
        contained_ = other.contained_;
        status_page_ = std::exchange(other.status_page_, nullptr);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        exit_ = other.exit_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exit_) {
        signal_group(SIGKILL);
        wait();
    }
    release_status_page();
}

void ChildProcess::release_status_page() {
    if (status_page_ != nullptr) {
        ::munmap(status_page_, sizeof(SharedStatus));
        status_page_ = nullptr;
    }
}

void ChildProcess::signal_group(int signal_number) const {
    if (pid_ > 0 && !exit_) {
        ::kill(-pid_, signal_number);
    }
}

ExitStatus ChildProcess::finish(int wait_status) {
    // A shepherd that saw the program end says how; one killed before is what ended.
    const auto* shared = static_cast<const SharedStatus*>(status_page_);
    if (shared != nullptr &&
        __atomic_load_n(&shared->written, __ATOMIC_ACQUIRE) == status_written) {
        wait_status = shared->status;
    }
    const ExitStatus status = WIFSIGNALED(wait_status)
                                  ? ExitStatus{true, WTERMSIG(wait_status)}
                                  : ExitStatus{false, WEXITSTATUS(wait_status)};
    exit_ = status;
    return status;
}

std::optional<ExitStatus> ChildProcess::poll_exit() {
    if (exit_ || pid_ <= 0) {
        return exit_;
    }
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, which keeps the group id reserved while the rest
    // of the group is killed.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return std::nullopt;
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    finish(status);
    return exit_;
}

ExitStatus ChildProcess::wait() {
    if (exit_ || pid_ <= 0) {
        return exit_.value_or(ExitStatus{});
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return finish(status);
}

void become_subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void hide_from_children() {
    ::prctl(PR_SET_DUMPABLE, 0);
}

void sweep_descendants(const std::vector<pid_t>& keep) {
    kill_children([&](pid_t pid) { return std::ranges::find(keep, pid) != keep.end(); });
}

std::expected<std::filesystem::path, std::string>
find_program(const std::string& word, const std::filesystem::path& base_dir) {
    namespace fs = std::filesystem;
    auto usable = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (word.empty()) {
        return std::unexpected("the command is empty");
    }
    if (word.find('/') != std::string::npos) {
        const fs::path p =
            (fs::path(word).is_absolute() ? fs::path(word) : base_dir / word).lexically_normal();
        std::error_code ec;
        if (!fs::exists(p, ec)) {
            return std::unexpected(p.string() + " does not exist");
        }
        if (!usable(p)) {
            return std::unexpected(p.string() + " is not an executable file");
        }
        return fs::absolute(p, ec).lexically_normal();
    }
    const char* path_env = std::getenv("PATH");
    const std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && usable(fs::path(dir) / word)) {
            return fs::path(dir) / word;
        }
        start = end + 1;
    }
    return std::unexpected("no program named " + word + " in PATH");
}

} // namespace gridarena
