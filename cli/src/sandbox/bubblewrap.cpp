/*
 * Turns the description of one bot into the argument vector that runs it under bubblewrap, without
 * starting any process. Two host lookups prepare inputs: the top-level system entries, which
 * become binds or links, and the host files worth masking, which fit the description's hidden
 * list. Bubblewrap carries out its file system options in the order given, so later inserts lie on
 * top of earlier ones. The system comes first, then /proc, /dev and the scratch places, then the
 * masks, the bot's folder and the read-only remounts.
 */
#include "sandbox/bubblewrap.hpp"

#include <fmt/format.h>
#include <system_error>

namespace gridarena {

namespace fs = std::filesystem;

std::vector<SystemEntry> system_entries() {
    std::vector<SystemEntry> entries;
    // Not /opt, which holds what was installed beside the system: other people's programs.
    for (const char* path :
         {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"}) {
        std::error_code error;
        // The link itself is examined, not its target, so a merged /bin is recorded as a link
        // instead of being bound as a second copy of /usr/bin.
        const auto status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            entries.push_back({path, fs::read_symlink(path, error).string()});
        } else if (fs::is_directory(status)) {
            entries.push_back({path, std::nullopt});
        }
    }
    return entries;
}

std::vector<std::string> hidden_host_files() {
    std::vector<std::string> files;
    for (const char* path :
         {"/proc/stat", "/proc/loadavg", "/proc/schedstat", "/proc/diskstats", "/proc/vmstat",
          "/proc/interrupts", "/proc/softirqs", "/proc/pressure/cpu", "/proc/pressure/memory",
          "/proc/pressure/io", "/etc/machine-id"}) {
        std::error_code error;
        // Only files present here are listed, because bubblewrap cannot make a missing mount point
        // inside /proc.
        if (fs::is_regular_file(path, error)) {
            files.emplace_back(path);
        }
    }
    return files;
}

std::vector<std::string> bubblewrap_arguments(const SandboxedCommand& sandboxed,
                                              const std::vector<SystemEntry>& system) {
    std::vector<std::string> argv = {
        sandboxed.bwrap.string(),
        // Every namespace there is: no network but a loopback of its own, no view of other
        // processes (so no signals to them), no shared memory with the host.
        "--unshare-all",
        "--unshare-user",
        "--disable-userns",
        "--uid",
        std::to_string(sandboxed.uid),
        "--gid",
        std::to_string(sandboxed.gid),
        "--hostname",
        "gridarena",
        "--die-with-parent",
        "--new-session",
        "--cap-drop",
        "ALL",
    };
    for (const auto& entry : system) {
        if (entry.link_target) {
            argv.insert(argv.end(), {"--symlink", *entry.link_target, entry.path});
        } else {
            argv.insert(argv.end(), {"--ro-bind", entry.path, entry.path});
        }
    }
    const std::string scratch = std::to_string(sandboxed.scratch_bytes);
    argv.insert(argv.end(), {"--proc", "/proc", "--dev", "/dev"});
    for (const char* place : sandbox_scratch) {
        // --size holds for the next --tmpfs only, so it is repeated for each place. /dev/shm needs
        // /dev mounted before it.
        argv.insert(argv.end(), {"--size", scratch, "--tmpfs", place});
    }
    // Bound from the host's /dev/null on a file system without devices: opening it fails.
    for (const auto& file : sandboxed.hidden) {
        argv.insert(argv.end(), {"--ro-bind", "/dev/null", file});
    }
    if (sandboxed.folder) {
        const std::string folder = sandboxed.folder->string();
        // Bound after the scratch places: a folder below /tmp would otherwise vanish under the
        // empty /tmp.
        argv.insert(argv.end(), {"--ro-bind", folder, folder, "--chdir", folder});
    } else {
        argv.insert(argv.end(), {"--chdir", sandbox_home});
    }
    // Last of the mounts, since no mount point can be made in a read-only root. A remount does not
    // reach the mounts below it, so the scratch places stay writable.
    argv.insert(argv.end(), {"--remount-ro", "/dev", "--remount-ro", "/"});
    if (sandboxed.seccomp) {
        argv.insert(argv.end(), {"--seccomp", std::to_string(sandbox_seccomp_fd)});
    }
    argv.emplace_back("--clearenv");
    for (const auto& [key, value] : sandboxed.env) {
        argv.insert(argv.end(), {"--setenv", key, value});
    }
    // The command's first word becomes $0 and the rest "$@", so the shell never parses the bot's
    // arguments, and spaces or quotes in them survive.
    argv.insert(argv.end(),
                {"--", "/bin/sh", "-c",
                 fmt::format("exec 0<&{0} 1>&{1} {0}<&- {1}>&- {2}<&- && exec \"$0\" \"$@\"",
                             sandbox_stdin_fd, sandbox_stdout_fd, sandbox_seccomp_fd)});
    argv.insert(argv.end(), sandboxed.command.begin(), sandboxed.command.end());
    return argv;
}

} // namespace gridarena
