/*
 * Builds the seccomp filter a sandboxed bot runs under and hands it out as readable descriptors.
 * build() turns the list of refused names into rules in a libseccomp context, exports them through
 * an in-memory file and keeps only the resulting bytes. program_fd() then writes those bytes into
 * a new in-memory file on every call, so one built filter can serve many bots. Failures of either
 * step come back as text and not as exceptions.
 */
#include "sandbox/syscall_filter.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

namespace gridarena {

const std::vector<std::string_view>& refused_system_calls() {
    static const std::vector<std::string_view> calls = {
        // The kernel's large, often exploited interfaces no game bot needs.
        "io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "userfaultfd",
        "perf_event_open", "keyctl", "add_key", "request_key",
        // Other processes, even those of its own namespace.
        "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd",
        // The machine's setup.
        "mount", "umount2", "pivot_root", "chroot", "fsopen", "fsconfig", "fsmount", "fspick",
        "move_mount", "open_tree", "mount_setattr", "setns", "unshare", "kexec_load",
        "kexec_file_load", "init_module", "finit_module", "delete_module", "swapon", "swapoff",
        "reboot", "acct", "quotactl", "quotactl_fd", "open_by_handle_at", "name_to_handle_at",
        "fanotify_init", "syslog", "vhangup", "iopl", "ioperm", "settimeofday", "clock_settime",
        "clock_adjtime", "adjtimex", "lookup_dcookie"};
    return calls;
}

std::expected<SyscallFilter, std::string> SyscallFilter::build() {
    // Allowing is the default action, so just the calls given a rule below are refused. The
    // unique_ptr releases the context on every return path.
    std::unique_ptr<void, decltype(&seccomp_release)> ctx(seccomp_init(SCMP_ACT_ALLOW),
                                                          &seccomp_release);
    if (!ctx) {
        return std::unexpected("libseccomp cannot make a filter");
    }
    // A program of another ABI than those below is stopped outright: the filter would not
    // know its numbers.
    if (seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
        return std::unexpected("libseccomp cannot set the action for other ABIs");
    }
    if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
        for (const auto arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
            // The extra ABIs must be in place before the rules: libseccomp applies a rule to the
            // architectures the filter holds when the rule is added. -EEXIST means the ABI is
            // already there, which is no failure.
            if (const int error = seccomp_arch_add(ctx.get(), arch);
                error != 0 && error != -EEXIST) {
                return std::unexpected(
                    fmt::format("libseccomp cannot add an ABI: {}", std::strerror(-error)));
            }
        }
    }
    for (const auto name : refused_system_calls()) {
        // The temporary string supplies the terminating null that a string_view does not promise
        // to the C function.
        const int number = seccomp_syscall_resolve_name(std::string(name).c_str());
        if (number == __NR_SCMP_ERROR) {
            continue; // unknown to this libseccomp: unknown to the kernels it knows too
        }
        // The last argument, 0, is the number of argument comparisons: the rule matches the call
        // whatever it is passed.
        if (const int error =
                seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(refused_call_errno), number, 0);
            error != 0) {
            return std::unexpected(
                fmt::format("libseccomp cannot refuse {}: {}", name, std::strerror(-error)));
        }
    }
    // libseccomp exports only to a descriptor, so an in-memory file takes the program without
    // touching the disk.
    UniqueFd memory{::memfd_create("gridarena-seccomp", MFD_CLOEXEC)};
    if (!memory.valid()) {
        return std::unexpected(fmt::format("cannot hold the filter: {}", std::strerror(errno)));
    }
    if (const int error = seccomp_export_bpf(ctx.get(), memory.get()); error != 0) {
        return std::unexpected(
            fmt::format("libseccomp cannot write the filter: {}", std::strerror(-error)));
    }
    std::string program;
    char buffer[4096];
    for (off_t at = 0;;) {
        // The export left the file position at the end; pread takes its own offset and so needs no
        // rewind.
        const ssize_t got = ::pread(memory.get(), buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        program.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    if (program.empty()) {
        return std::unexpected("libseccomp wrote an empty filter");
    }
    return SyscallFilter(std::move(program));
}

std::expected<UniqueFd, std::string> SyscallFilter::program_fd() const {
    // A new file for each call, since a shared one would share its read position too. MFD_CLOEXEC
    // closes it on exec, so whoever starts a child must pass it on deliberately.
    UniqueFd fd{::memfd_create("gridarena-seccomp", MFD_CLOEXEC)};
    if (!fd.valid()) {
        return std::unexpected(fmt::format("cannot hold the filter: {}", std::strerror(errno)));
    }
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from what was written.
    while (done < program_.size()) {
        const ssize_t n = ::write(fd.get(), program_.data() + done, program_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(fmt::format("cannot hold the filter: {}", std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Writing left the position at the end, where a reader would find nothing.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(fmt::format("cannot hold the filter: {}", std::strerror(errno)));
    }
    return fd;
}

} // namespace gridarena
