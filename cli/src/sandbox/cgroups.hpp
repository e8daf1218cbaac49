#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gridarena {

/// The kind of control groups a bot can be put in on this machine.
enum class CgroupKind { None, V2, V1 };

/// Where bot groups can be made: below this process's own groups, in the hierarchy that holds
/// both the memory and the pids controller.
struct CgroupSupport {
    CgroupKind kind = CgroupKind::None;
    std::filesystem::path v2_parent;     // kind V2: the unified group new groups go under
    std::filesystem::path memory_parent; // kind V1
    std::filesystem::path pids_parent;   // kind V1
    std::string problem;                 // kind None: why neither could be used

    /// "cgroup v2", "cgroup v1 (memory, pids)" or "none".
    [[nodiscard]] std::string describe() const;
};

/// Finds out, by making and removing a test group, what this process may use.
[[nodiscard]] CgroupSupport find_cgroups();

/// The limits of one bot over all its processes.
struct GroupLimits {
    std::optional<std::uint64_t> memory_bytes;
    std::uint64_t processes = 64;
};

/// One bot's control group(s). Destroying it kills every process still in it and removes it.
class BotCgroup {
public:
    [[nodiscard]] static std::expected<BotCgroup, std::string>
    create(const CgroupSupport& support, const std::string& name, const GroupLimits& limits);

    BotCgroup(BotCgroup&& other) noexcept;
    BotCgroup& operator=(BotCgroup&& other) noexcept;
    BotCgroup(const BotCgroup&) = delete;
    BotCgroup& operator=(const BotCgroup&) = delete;
    ~BotCgroup();

    /// The cgroup.procs files a starting process writes itself into.
    [[nodiscard]] std::vector<std::filesystem::path> procs_files() const;
    /// Kills every process of the group and waits (briefly) until it is empty.
    void kill_all() const;

private:
    BotCgroup() = default;
    void remove();

    std::vector<std::filesystem::path> dirs_;
};

} // namespace gridarena
