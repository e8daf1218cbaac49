#pragma once

#include "common/unique_fd.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The system calls no bot needs and a sandboxed bot is refused: ways into the kernel's less
/// travelled code (io_uring, BPF, userfaultfd, perf events, keys), into other processes
/// (ptrace, process_vm_*), and into the machine's setup (mounts, modules, kexec, the clock).
[[nodiscard]] const std::vector<std::string_view>& refused_system_calls();

/// A refused call fails with this error, which tells a program that the call does not exist
/// here: runtimes that try io_uring, say, go on without it.
constexpr int refused_call_errno = 38; // ENOSYS

/// The filter as a BPF program (what bubblewrap's --seccomp reads), for this machine's system
/// call ABIs: the native one and, on x86-64, the 32-bit and x32 ones, whose numbers differ.
class SyscallFilter {
public:
    [[nodiscard]] static std::expected<SyscallFilter, std::string> build();

    /// A descriptor that reads the program from its start, for one bubblewrap to consume.
    [[nodiscard]] std::expected<UniqueFd, std::string> program_fd() const;

private:
    explicit SyscallFilter(std::string program) : program_(std::move(program)) {}
    std::string program_;
};

} // namespace gridarena
