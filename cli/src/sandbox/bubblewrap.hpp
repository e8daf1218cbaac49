#pragma once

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

/// Everything bubblewrap is told about one bot.
struct SandboxedCommand {
    std::filesystem::path bwrap;
    std::vector<std::string> command; // the program as seen inside (absolute), then its arguments
    std::optional<std::filesystem::path>
        folder; // shown read-only at its own path; the working folder
    std::vector<std::pair<std::string, std::string>> env; // the whole environment
    std::uint64_t scratch_bytes = 64ull << 20;            // size of the home and of /tmp each
    uid_t uid = 0; // inside, equal to the user the sandbox runs as outside
    gid_t gid = 0;
};

constexpr const char* sandbox_home = "/home/bot";
constexpr const char* sandbox_path = "/usr/local/bin:/usr/bin:/bin";

/// The argument vector that runs the command under bubblewrap: its own user, pid, network, IPC,
/// UTS and cgroup namespaces; no way to make further user namespaces; the system read-only;
/// an empty home and /tmp; the bot's folder read-only; nothing else of the host.
[[nodiscard]] std::vector<std::string> bubblewrap_arguments(const SandboxedCommand& sandboxed,
                                                            const std::vector<SystemEntry>& system);

} // namespace gridarena
