#include "common/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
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
        env.push_back(key + "=" + value);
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

// Closes every descriptor from `first` up, except `keep`. Async-signal-safe.
void close_from(int first, int keep) {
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
    if (keep < first) {
        close_range_or_loop(static_cast<unsigned>(first), ~0u);
        return;
    }
    close_range_or_loop(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
    close_range_or_loop(static_cast<unsigned>(keep) + 1, ~0u);
}

// Runs in the child between fork and exec: only async-signal-safe calls. Reports the failing
// errno through `report` (close-on-exec, so a successful exec closes it silently).
[[noreturn]] void exec_child(const ProcessSpec& launch, const char* program, char* const* argv,
                             char* const* envp, int in, int out, int err, int report) {
    ::setpgid(0, 0);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) {
        ::signal(sig, SIG_DFL);
    }
    if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0) ||
        (err >= 0 && ::dup2(err, 2) < 0)) {
        const int e = errno;
        [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
        ::_exit(127);
    }
    // Nothing of the runner's (other bots' pipes, the live viewer's sockets) leaks into the
    // child, whether or not it was opened close-on-exec. The report pipe closes on exec.
    close_from(3, report);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) {
        const int e = errno;
        [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
        ::_exit(127);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (launch.address_space_bytes) {
        const rlimit as{*launch.address_space_bytes, *launch.address_space_bytes};
        ::setrlimit(RLIMIT_AS, &as);
    }
    ::execve(program, argv, envp);
    const int e = errno;
    [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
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

    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        exec_child(launch, program.c_str(), argv.data(), envp.data(),
                   launch.pipe_stdin ? in.read.get() : -1,
                   launch.pipe_stdout ? out.write.get() : -1,
                   launch.pipe_stderr ? err.write.get() : -1, report->write.get());
    }
    // Both sides set the group so that signalling it right away cannot miss the child.
    ::setpgid(pid, pid);

    ChildProcess child;
    child.pid_ = pid;
    report->write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        child.wait();
        return std::unexpected("cannot start " + program + ": " + std::strerror(child_errno));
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
    : pid_(std::exchange(other.pid_, -1)), stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)), exit_(other.exit_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !exit_) {
            signal_group(SIGKILL);
            wait();
        }
        pid_ = std::exchange(other.pid_, -1);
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
}

void ChildProcess::signal_group(int signal_number) const {
    if (pid_ > 0 && !exit_) {
        ::kill(-pid_, signal_number);
    }
}

void ChildProcess::finish(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        exit_ = ExitStatus{true, WTERMSIG(wait_status)};
    } else {
        exit_ = ExitStatus{false, WEXITSTATUS(wait_status)};
    }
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
    finish(status);
    return *exit_;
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
