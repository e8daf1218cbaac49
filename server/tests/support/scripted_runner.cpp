/*
 * Runs a server binary as a child process and plays the runner over three pipes. A single poll
 * loop sends queued replies, collects the log and passes output to a RunRecorder, whose answers
 * join the queue. The loop ends when both output pipes are finished or the deadline passes; the
 * child is then reaped and its status recorded.
 */
#include "support/scripted_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace arena::testing {

namespace {

// Adds the flag to those already set. With non-blocking pipes, a full or empty one cannot stall
// the loop while another needs service.
void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

ServerRun run_server(const std::string& server_path, const std::string& first_reply,
                     const Responder& respond, std::chrono::milliseconds timeout) {
    // Writing to a pipe whose reader is gone would otherwise kill the test process; ignored, it
    // shows up as a failed write that the loop handles.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // The child must not keep the parent's ends after exec: holding the write end of its own
    // input, it would never see end of file. The dup2 copies do not carry the close-on-exec flag,
    // so descriptors 0 to 2 stay open.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // When exec fails, the child leaves with 127, which the caller sees as the exit status.
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execl(server_path.c_str(), server_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent has closed its copies of the child's ends, so a read here can reach end of file
    // once the server's side is closed.
    int to_server = in_pipe[1];
    const int from_server = out_pipe[0];
    const int server_log = err_pipe[0];
    set_nonblocking(to_server);
    set_nonblocking(from_server);
    set_nonblocking(server_log);

    ServerRun run;
    RunRecorder recorder(run, respond, first_reply);
    // Bytes still to be written to the server; replies are appended here and removed as the pipe
    // accepts them.
    std::string unsent = first_reply;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true;
    bool err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        // The input is closed only after "END" has been seen and the last queued reply byte has
        // gone out, so no answer is cut off.
        if (to_server >= 0 && unsent.empty() && recorder.ended()) {
            ::close(to_server);
            to_server = -1;
        }
        // Recomputed on each pass, so the timeout bounds the whole run and not each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{from_server, static_cast<short>(out_open ? POLLIN : 0), 0},
                         {server_log, static_cast<short>(err_open ? POLLIN : 0), 0},
                         {to_server, static_cast<short>(unsent.empty() ? 0 : POLLOUT), 0}};
        // The input pipe sits last in the array so that it can be left out once closed.
        const nfds_t count = to_server >= 0 ? 3 : 2;
        if (::poll(fds, count, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(to_server, unsent.data(), unsent.size());
            if (n > 0) {
                // A write may take only part of the queue: if 4 of 10 bytes go out, the other 6
                // wait for a later pass.
                unsent.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                unsent.clear(); // the server closed its input; nothing more can be delivered
                ::close(to_server);
                to_server = -1;
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(server_log, buffer, sizeof buffer);
            if (n > 0) {
                run.log.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                err_open = false;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(from_server, buffer, sizeof buffer);
            if (n > 0) {
                // One read may complete no message or several; the answers queue up in message
                // order.
                unsent += recorder.server_wrote({buffer, static_cast<std::size_t>(n)});
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                out_open = false;
            }
        }
    }
    if (to_server >= 0) {
        ::close(to_server);
    }
    ::close(from_server);
    ::close(server_log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run killed at the deadline by SIGKILL, signal 9, gives 128 + 9 = 137.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace arena::testing
