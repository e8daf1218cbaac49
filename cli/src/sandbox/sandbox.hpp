#pragma once

#include "common/process.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/cgroups.hpp"
#include "sandbox/syscall_filter.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gridarena {

/// One bot to start in the sandbox, as the runner knows it.
struct BotLaunch {
    std::string name;                            // the bot's runner name, unique in the match
    std::vector<std::string> command;            // as the player gave it
    std::filesystem::path base_dir;              // where its relative paths resolve
    std::optional<std::filesystem::path> folder; // shown read-only; empty: the program's folder
    std::vector<std::pair<std::string, std::string>> env; // GRIDARENA_* variables
    std::optional<std::uint64_t> memory_bytes;            // over all its processes
    // Over all its processes where its group counts CPU time (the runner reads the group's
    // total and stops the bot beyond it), and per process in any case.
    std::optional<std::uint64_t> cpu_seconds;
    std::optional<double> cpus = std::nullopt; // cores at once, where its group can say
};

/// A bot ready to start: its process, and the group that limits it (and kills what is left of
/// it when destroyed), when the machine has one.
struct SandboxedBot {
    ProcessSpec process;
    std::optional<BotCgroup> cgroup;
    std::vector<std::string> command; // as run inside: the program's path, then its arguments
    UniqueFd filter;  // the system call filter bubblewrap reads, until the process has started
    UniqueFd id_lock; // holds the bot's own uid (its shepherd holds it as long as it runs)
};

/// A block of ids the machine gives a user for the users of its namespaces (subordinate ids,
/// /etc/subuid and /etc/subgid), each given to one bot at a time.
struct IdRange {
    uid_t first_uid = 0;
    gid_t first_gid = 0;
    std::uint32_t count = 0;
};

/// The range of `user` (a name or a number) in a subordinate id file's text ("name:first:count"
/// lines), if it has one.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>>
find_subordinate_ids(std::string_view text, const std::string& user, std::uint32_t uid);

/// Files a bot may write in the sandbox are at most this large.
constexpr std::uint64_t sandbox_file_bytes = 64ull << 20;
/// Processes (and threads) of one bot at once, where a cgroup counts them.
constexpr std::uint64_t sandbox_processes = 256;
/// How often the runner reads the CPU time of a bot's group: a bot with many busy processes
/// gets at most this long times their number beyond its budget.
constexpr std::chrono::milliseconds sandbox_cpu_check_every{200};

/// The sandbox of this machine: bubblewrap, and the control groups this process may make.
class Sandbox {
public:
    /// Finds bubblewrap and tries it once; fails, saying why, when bots cannot be sandboxed.
    [[nodiscard]] static std::expected<Sandbox, std::string> prepare();

    [[nodiscard]] std::expected<SandboxedBot, std::string> launch(const BotLaunch& bot) const;

    [[nodiscard]] const std::filesystem::path& bwrap() const { return bwrap_; }
    [[nodiscard]] const CgroupSupport& cgroups() const { return cgroups_; }
    [[nodiscard]] const std::vector<SystemEntry>& system() const { return system_; }
    [[nodiscard]] const std::vector<std::string>& hidden() const { return hidden_; }
    /// Who the bots run as outside their namespace ("nobody" when the runner is root).
    [[nodiscard]] std::string runs_as() const;
    /// Why bots do not get a uid each (empty when they do).
    [[nodiscard]] std::string own_ids_problem() const;
    /// What limits a bot over all its processes, and what only per process, in one line.
    [[nodiscard]] std::string limits_description() const;

private:
    std::filesystem::path bwrap_;
    CgroupSupport cgroups_;
    std::vector<SystemEntry> system_;
    std::vector<std::string> hidden_;
    std::optional<SyscallFilter> filter_;
    std::optional<std::pair<uid_t, gid_t>> drop_to_; // set when the runner is root
    std::optional<IdRange> own_ids_;                 // a uid per bot, when root has a range
};

/// What is said about bots that run without the sandbox: as root, they are refused unless
/// someone said they are trusted (they would have every right on the machine); otherwise,
/// unless trust was said, one warning line names what they can reach.
struct UnsandboxedRisk {
    std::optional<std::string> refusal;
    std::optional<std::string> warning;
};
[[nodiscard]] UnsandboxedRisk unsandboxed_risk(bool trust_declared, std::string_view file_kind);

/// Why a bot was stopped for its CPU time, in the same words whether the runner stopped it for
/// its group's total or one of its processes reached its own limit first.
[[nodiscard]] std::string cpu_limit_reason(std::chrono::microseconds used,
                                           std::uint64_t allowed_seconds);
/// The same where only each process's own limit applies (the group counts no CPU time).
[[nodiscard]] std::string process_cpu_limit_reason(std::uint64_t allowed_seconds);
/// Why a bot was stopped when the kernel killed it for its group's memory.
[[nodiscard]] std::string memory_limit_reason(std::uint64_t memory_mb);
/// Whether a sandboxed bot that ended so was stopped by its own CPU limit (SIGXCPU).
[[nodiscard]] bool ended_by_cpu_limit(const ExitStatus& status);

/// Why a folder of output (a run's, a tournament's) must not be where it is: inside `visible`,
/// the folder the sandbox shows the bots of `who`, which could then read it as it is written
/// (the other bots' moves, their transcripts) and every run kept beside it. None when outside.
[[nodiscard]] std::optional<std::string> within_bots_reach(const std::filesystem::path& out,
                                                           const std::filesystem::path& visible,
                                                           const std::string& who);

/// The folder a bot's command lives in: the program's, or that of the first argument naming a
/// file (the script of an interpreter). None for a bare command without such an argument.
[[nodiscard]] std::optional<std::filesystem::path>
program_folder(const std::vector<std::string>& command, const std::filesystem::path& base_dir);

} // namespace gridarena
