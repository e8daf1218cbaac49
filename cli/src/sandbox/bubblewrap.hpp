#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace gridarena {

/// One top-level entry of the system as a sandboxed bot sees it: read-only, or a link.
struct SystemEntry {
    std::string path;                       // "/usr"
    std::optional<std::string> link_target; // "usr/bin" for a merged /bin
    friend bool operator==(const SystemEntry&, const SystemEntry&) = default;
};

/// The system folders a bot may see (programs, libraries, /etc), as they are on this machine.
[[nodiscard]] std::vector<SystemEntry> system_entries();

/// Files of the host that would tell a bot about the rest of the machine (what the other bots
/// do, through the machine's CPU, load and memory counters) or name the machine, where they
/// exist: in the sandbox they cannot be read.
[[nodiscard]] std::vector<std::string> hidden_host_files();

/// The descriptors a sandboxed bot's streams and filter reach bubblewrap at: its own standard
/// streams stay /dev/null, because bubblewrap holds those as long as the bot runs, which
/// would hide that the bot closed its pipes.
constexpr int sandbox_stdin_fd = 3;
constexpr int sandbox_stdout_fd = 4;
constexpr int sandbox_seccomp_fd = 5;

/// Everything bubblewrap is told about one bot.
struct SandboxedCommand {
    std::filesystem::path bwrap;
    std::vector<std::string> command; // the program as seen inside (absolute), then its arguments
    std::optional<std::filesystem::path>
        folder; // shown read-only at its own path; the working folder
    std::vector<std::pair<std::string, std::string>> env; // the whole environment
    std::uint64_t scratch_bytes = 64ull << 20; // size of the home, /tmp and /dev/shm each
    std::vector<std::string> hidden;           // made unreadable (hidden_host_files)
    bool seccomp = true;                       // a filter comes at sandbox_seccomp_fd
    uid_t uid = 0; // inside, equal to the user the sandbox runs as outside
    gid_t gid = 0;
};

constexpr const char* sandbox_home = "/home/bot";
constexpr const char* sandbox_path = "/usr/local/bin:/usr/bin:/bin";
/// The places a sandboxed bot may write, each a file system of scratch_bytes of its own.
constexpr std::array<const char*, 3> sandbox_scratch = {"/tmp", sandbox_home, "/dev/shm"};

/// The argument vector that runs the command under bubblewrap: its own user, pid, network, IPC,
/// UTS and cgroup namespaces; no way to make further user namespaces; `/`, /dev and the system
/// read-only; an empty home, /tmp and /dev/shm; the bot's folder read-only; the hidden files
/// unreadable; the system call filter; nothing else of the host. A shell puts the bot's pipes
/// on its standard streams as the last step before the bot runs.
[[nodiscard]] std::vector<std::string> bubblewrap_arguments(const SandboxedCommand& sandboxed,
                                                            const std::vector<SystemEntry>& system);

} // namespace gridarena
