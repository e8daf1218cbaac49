#pragma once

#include "common/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena {

/// The kind of control groups a bot can be put in on this machine.
enum class CgroupKind { None, V2, V1 };

/// Where bot groups can be made: below this process's own groups, in the hierarchy that holds
/// both the memory and the pids controller.
struct CgroupSupport {
    CgroupKind kind = CgroupKind::None;
    std::filesystem::path v2_parent;      // kind V2: the unified group new groups go under
    std::filesystem::path memory_parent;  // kind V1
    std::filesystem::path pids_parent;    // kind V1
    std::filesystem::path cpuacct_parent; // kind V1, when cpu_time
    std::filesystem::path cpu_parent;     // kind V1, when cpu_share
    bool cpu_time = false;  // a group tells the CPU time of all its processes together
    bool cpu_share = false; // a group's processes together may use only so many cores at once
    std::string problem;    // kind None: why neither could be used

    /// "cgroup v2 (memory, pids, cpu.stat, cpu.max)", "cgroup v1 (memory, pids, cpuacct, cpu
    /// quota)", without the CPU parts this machine does not give, or "none".
    [[nodiscard]] std::string describe() const;
};

/// The file a group's CPU time is read from, and how it reads.
enum class CpuTimeFormat {
    V1Usage, // cpuacct.usage: nanoseconds
    V2Stat,  // cpu.stat: lines "key value", usage_usec in microseconds
};

/// The CPU time all the processes of a group have used, those that ended included, from the
/// text of its cpuacct.usage or cpu.stat; none when the text does not hold it.
[[nodiscard]] std::optional<std::chrono::microseconds> parse_cpu_time(CpuTimeFormat format,
                                                                      std::string_view text);

/// The count of "oom_kill" in a group's memory.events (v2) or memory.oom_control (v1).
[[nodiscard]] std::optional<std::uint64_t> parse_oom_kills(std::string_view text);

/// A group's CPU time file, kept open: a reading is one pread of a few bytes.
class CpuTimeReader {
public:
    [[nodiscard]] static std::expected<CpuTimeReader, std::string>
    open(const std::filesystem::path& file, CpuTimeFormat format);

    /// None when the file cannot be read (the group is gone) or makes no sense.
    [[nodiscard]] std::optional<std::chrono::microseconds> read() const;

private:
    CpuTimeReader(UniqueFd fd, CpuTimeFormat format) : fd_(std::move(fd)), format_(format) {}

    UniqueFd fd_;
    CpuTimeFormat format_;
};

/// Finds out, by making and removing a test group, what this process may use.
[[nodiscard]] CgroupSupport find_cgroups();

/// Kills what is left in, and removes, the bot groups of runs that are gone (a runner killed
/// with kill -9 before its bots' shepherds could remove them); the groups of runs still going
/// are left alone. Returns how many were removed.
std::size_t remove_stale_groups(const CgroupSupport& support);

/// The limits of one bot over all its processes.
struct GroupLimits {
    std::optional<std::uint64_t> memory_bytes;
    std::uint64_t processes = 64;
    std::optional<double> cpus; // cores at once, where the machine has cpu_share
};

/// The period a group's CPU quota is counted over: short enough that a bot over its share
/// waits at most this long, long enough to cost the scheduler little.
constexpr std::uint64_t cpu_period_us = 100000;

/// One bot's control group(s). Destroying it kills every process still in it and removes it.
class BotCgroup {
public:
    [[nodiscard]] static std::expected<BotCgroup, std::string>
    create(const CgroupSupport& support, const std::string& name, const GroupLimits& limits);
    /// A group that limits only the share of the CPU (for a bot outside the sandbox, whose
    /// other limits are per process); also the group that is killed whole at its end.
    [[nodiscard]] static std::expected<BotCgroup, std::string>
    create_cpu_share(const CgroupSupport& support, const std::string& name, double cpus);

    BotCgroup(BotCgroup&& other) noexcept;
    BotCgroup& operator=(BotCgroup&& other) noexcept;
    BotCgroup(const BotCgroup&) = delete;
    BotCgroup& operator=(const BotCgroup&) = delete;
    ~BotCgroup();

    /// The cgroup.procs files a starting process writes itself into.
    [[nodiscard]] std::vector<std::filesystem::path> procs_files() const;
    /// Kills every process of the group and waits (briefly) until it is empty.
    void kill_all() const;
    /// The CPU time of all the group's processes so far; none where the machine does not
    /// count it per group.
    [[nodiscard]] std::optional<std::chrono::microseconds> cpu_time() const;
    /// How many of the group's processes the kernel killed for the group's memory limit; none
    /// where the group has no memory limit.
    [[nodiscard]] std::optional<std::uint64_t> memory_kills() const;

private:
    BotCgroup() = default;
    void remove();

    std::vector<std::filesystem::path> dirs_;
    std::optional<CpuTimeReader> cpu_;
    std::filesystem::path memory_events_; // memory.events (v2) or memory.oom_control (v1)
};

} // namespace gridarena
