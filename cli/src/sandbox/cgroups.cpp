/*
 * Finds out which control groups this user can make, then gives a bot groups that limit its
 * memory, process count and CPU share and that report its CPU time and out-of-memory kills. The
 * search tries each feature by making a short-lived group, and the support record it returns
 * steers the later calls. A BotCgroup owns the directories it made: destroying it kills the
 * processes inside and removes the directories. Directory names carry the maker's pid, which lets
 * a later run recognise and clear the groups of a run that has ended.
 */
#include "sandbox/cgroups.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

struct Mount {
    fs::path point;
    std::string type;
    // For cgroup v1 the controllers appear among these, as in "rw,cpu,cpuacct", and v1_parent
    // picks a mount by them.
    std::string options;
};

// Lists the v1 and v2 mounts this process sees. If the file cannot be read the list is empty,
// which find_cgroups reports as no mounted cgroup file system.
std::vector<Mount> cgroup_mounts() {
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        if (fields >> device >> point >> type >> options &&
            (type == "cgroup" || type == "cgroup2")) {
            mounts.push_back({point, type, options});
        }
    }
    return mounts;
}

// Compares whole comma-separated items, so "cpu" is found in "cpu,cpuacct" but not in "cpuacct"
// alone.
bool has_option(const std::string& options, const std::string& wanted) {
    std::istringstream list(options);
    std::string option;
    while (std::getline(list, option, ',')) {
        if (option == wanted) {
            return true;
        }
    }
    return false;
}

// This process's group in each hierarchy: "" for the unified one, else the controller name.
std::optional<std::string> own_group(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // A line has the form "4:memory:/user.slice". Only the first two colons separate fields,
        // so a path that contains colons stays whole.
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        // The unified hierarchy is the line with number 0 and no controllers, such as
        // "0::/user.slice". A v1 line may name several controllers, and one match is enough.
        if (controller.empty() ? line.substr(0, first) == "0" && controllers.empty()
                               : has_option(controllers, controller)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> v1_parent(const std::vector<Mount>& mounts, const std::string& controller) {
    const auto group = own_group(controller);
    if (!group) {
        return std::nullopt;
    }
    for (const auto& mount : mounts) {
        if (mount.type == "cgroup" && has_option(mount.options, controller)) {
            // The group path starts with "/", and joining an absolute path would replace the mount
            // point; relative_path() strips the root first.
            return mount.point / fs::path(*group).relative_path();
        }
    }
    return std::nullopt;
}

bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    // The kernel accepts or refuses a value at the write itself. Flushing here makes that write
    // happen before the stream state is tested; otherwise a refusal would surface only in the
    // destructor, unnoticed.
    out.flush();
    return static_cast<bool>(out);
}

// Makes a group under `parent`, checks that it has the files the limits need, and removes it.
// A file that must also be readable is read.
bool can_make_group(const fs::path& parent, std::initializer_list<const char*> files,
                    std::optional<CpuTimeFormat> cpu_file = std::nullopt) {
    const fs::path probe = parent / ("gridarena-probe-" + std::to_string(::getpid()));
    std::error_code error;
    // Also false when the directory exists already, so a leftover probe of the same name makes the
    // parent count as unusable.
    if (!fs::create_directory(probe, error)) {
        return false;
    }
    bool usable = true;
    for (const char* file : files) {
        usable = usable && fs::exists(probe / file, error);
    }
    if (usable && cpu_file) {
        // The CPU file is the first in the list, so a caller that passes cpu_file must put it
        // there.
        usable = CpuTimeReader::open(probe / files.begin()[0], *cpu_file).has_value();
    }
    // The name is the same on each call, so the probe has to be gone before find_cgroups tries the
    // same parent for the next feature.
    fs::remove(probe, error);
    return usable;
}

// The quota of `cpus` cores in each period, in microseconds (at least the kernel's 1 ms).
std::string fmt_quota(double cpus) {
    // The product is cut to whole microseconds: half a core gives half of cpu_period_us, and a
    // result below 1000 is raised to 1000.
    const auto quota = static_cast<std::uint64_t>(cpus * static_cast<double>(cpu_period_us));
    return std::to_string(std::max<std::uint64_t>(quota, 1000));
}

// Builds the "quota period" pair that cpu.max takes in a single write; v1 keeps the two numbers in
// separate files.
std::string fmt_cpu_max(double cpus) {
    return fmt_quota(cpus) + " " + std::to_string(cpu_period_us);
}

// The word for "no limit" differs by version: create() passes "max" for v2 and "-1" for v1.
std::string unlimited_or(const std::optional<std::uint64_t>& value, const char* unlimited) {
    return value ? std::to_string(*value) : std::string(unlimited);
}

} // namespace

// Gives a line such as "cgroup v2 (memory, pids, cpu.stat)". Memory and pids are named without a
// test because find_cgroups sets a kind only when both work.
std::string CgroupSupport::describe() const {
    if (kind == CgroupKind::None) {
        return "none";
    }
    std::string text =
        kind == CgroupKind::V2 ? "cgroup v2 (memory, pids" : "cgroup v1 (memory, pids";
    if (cpu_time) {
        text += kind == CgroupKind::V2 ? ", cpu.stat" : ", cpuacct";
    }
    if (cpu_share) {
        text += kind == CgroupKind::V2 ? ", cpu.max" : ", cpu quota";
    }
    return text + ")";
}

// Reads either format into microseconds. V1 text is one count of nanoseconds, so "1234567\n" gives
// 1234; V2 text is searched for its usage_usec line, whose number is taken as it is. Malformed
// text, or V2 text without that line, gives nothing.
std::optional<std::chrono::microseconds> parse_cpu_time(CpuTimeFormat format,
                                                        std::string_view text) {
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) {
            digits.remove_suffix(1);
        }
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The digits must fill the rest of the text: "12x", an empty string and a number too large
        // for 64 bits are all refused, not read in part.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    };
    if (format == CpuTimeFormat::V1Usage) {
        const auto ns = number(text);
        return ns ? std::optional(std::chrono::microseconds(*ns / 1000)) : std::nullopt;
    }
    constexpr std::string_view key = "usage_usec ";
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (line.starts_with(key)) {
            const auto us = number(line.substr(key.size()));
            return us ? std::optional(std::chrono::microseconds(*us)) : std::nullopt;
        }
        // On a last line without a line feed, end is npos and end + 1 wraps to 0, which would
        // yield the same text again and loop forever; hence the explicit empty view.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_oom_kills(std::string_view text) {
    // The trailing space matters: memory.oom_control also has a line "oom_kill_disable 0", which
    // must not match. From "oom_kill 3" the result is 3.
    constexpr std::string_view key = "oom_kill ";
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (line.starts_with(key)) {
            std::uint64_t value = 0;
            const auto digits = line.substr(key.size());
            const auto [at, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc{} || at != digits.data() + digits.size() || digits.empty()) {
                return std::nullopt;
            }
            return value;
        }
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return std::nullopt;
}

// Opens the file once and keeps the descriptor for later reads. One trial read is made here, so a
// file that opens but holds no usable time is an error now, not at the first measurement.
std::expected<CpuTimeReader, std::string> CpuTimeReader::open(const fs::path& file,
                                                              CpuTimeFormat format) {
    // O_CLOEXEC keeps the descriptor out of programs started later.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
    }
    CpuTimeReader reader(std::move(fd), format);
    if (!reader.read()) {
        return std::unexpected("cannot read the CPU time from " + file.string());
    }
    return reader;
}

std::optional<std::chrono::microseconds> CpuTimeReader::read() const {
    // cpu.stat has a handful of lines; usage_usec is the first of them.
    char buffer[512];
    // Reading at offset 0 leaves the file position alone, so the same descriptor yields a current
    // value on each call.
    const auto got = ::pread(fd_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    return parse_cpu_time(format_, std::string_view(buffer, static_cast<std::size_t>(got)));
}

// Prefers v2 and falls back to v1. Memory and pids control are required in both; CPU time and CPU
// share are extras whose absence only leaves their flags unset. With neither version usable, the
// problem text says why.
CgroupSupport find_cgroups() {
    const auto mounts = cgroup_mounts();
    CgroupSupport support;
    if (const auto group = own_group("")) {
        for (const auto& mount : mounts) {
            const fs::path parent = mount.point / fs::path(*group).relative_path();
            // A mounted v2 hierarchy is not enough: the files appear in a child group only if the
            // controllers are enabled for it. Where the controllers belong to v1 this probe fails
            // and the search goes on below.
            if (mount.type == "cgroup2" && can_make_group(parent, {"memory.max", "pids.max"})) {
                support.kind = CgroupKind::V2;
                support.v2_parent = parent;
                support.cpu_time = can_make_group(parent, {"cpu.stat"}, CpuTimeFormat::V2Stat);
                support.cpu_share = can_make_group(parent, {"cpu.max"});
                return support;
            }
        }
    }
    const auto memory = v1_parent(mounts, "memory");
    const auto pids = v1_parent(mounts, "pids");
    // Both parents are checked for a value before they are dereferenced, and each lies in the
    // hierarchy of its own controller.
    if (memory && pids && can_make_group(*memory, {"memory.limit_in_bytes"}) &&
        can_make_group(*pids, {"pids.max"})) {
        support.kind = CgroupKind::V1;
        support.memory_parent = *memory;
        support.pids_parent = *pids;
        // Mounted with cpu ("cpu,cpuacct") or on its own; beside memory it would be the
        // same group, which cannot be made twice.
        const auto cpuacct = v1_parent(mounts, "cpuacct");
        if (cpuacct && *cpuacct != *memory && *cpuacct != *pids &&
            can_make_group(*cpuacct, {"cpuacct.usage"}, CpuTimeFormat::V1Usage)) {
            support.cpuacct_parent = *cpuacct;
            support.cpu_time = true;
        }
        // Mounted on its own or with cpuacct, whose group it then shares.
        const auto cpu = v1_parent(mounts, "cpu");
        if (cpu && *cpu != *memory && *cpu != *pids &&
            can_make_group(*cpu, {"cpu.cfs_quota_us", "cpu.cfs_period_us"})) {
            support.cpu_parent = *cpu;
            support.cpu_share = true;
        }
        return support;
    }
    support.problem = mounts.empty() ? "no cgroup file system is mounted"
                                     : "this user may not make groups with the memory and pids "
                                       "controllers below its own (cgroup v2 needs them delegated)";
    return support;
}

namespace {

// The maker of a group named "gridarena-<pid>-<bot>" (or "gridarena-probe-<pid>") is gone when
// no process has that pid any more. (One that took the pid over keeps the group until it ends:
// a group whose maker may still be running is never touched.)
bool made_by_a_run_that_is_gone(const fs::directory_entry& group) {
    const std::string name = group.path().filename().string();
    constexpr std::string_view prefix = "gridarena-";
    if (!name.starts_with(prefix)) {
        return false;
    }
    // What follows the prefix must start with the pid: "gridarena-812-red" and
    // "gridarena-probe-812" both give 812.
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.starts_with("probe-")) {
        rest.remove_prefix(6);
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // The pid must end the name or be followed by "-", so "gridarena-812x" is left alone, as are
    // this process's own groups.
    if (error != std::errc{} || pid <= 0 || pid == ::getpid() ||
        (end != rest.data() + rest.size() && *end != '-')) {
        return false;
    }
    // Signal 0 delivers nothing and only tests for existence. Any error but ESRCH, such as EPERM
    // for another user's process, means the maker may still run, so the group stays.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// Clears groups left by runs that have ended and returns how many are gone afterwards. Parents
// that were not found are empty paths and skipped, so one list serves v1 and v2.
std::size_t remove_stale_groups(const CgroupSupport& support) {
    std::size_t removed = 0;
    for (const auto* parent : {&support.v2_parent, &support.memory_parent, &support.pids_parent,
                               &support.cpuacct_parent, &support.cpu_parent}) {
        std::error_code error;
        if (parent->empty() || !fs::is_directory(*parent, error)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(*parent, error)) {
            if (!entry.is_directory(error) || !made_by_a_run_that_is_gone(entry)) {
                continue;
            }
            // Where the kernel offers cgroup.kill, one write kills the whole group; elsewhere the
            // loop below signals the processes one by one.
            if (fs::exists(entry.path() / "cgroup.kill", error)) {
                write_text(entry.path() / "cgroup.kill", "1");
            }
            // Removal is tried first, and only a busy group leads to another round of kills. With
            // 100 rounds of 10 ms, a group that will not empty costs about a second.
            for (int round = 0; round < 100 && ::rmdir(entry.path().c_str()) != 0 && errno == EBUSY;
                 ++round) {
                std::ifstream procs(entry.path() / "cgroup.procs");
                pid_t pid = 0;
                while (procs >> pid) {
                    ::kill(pid, SIGKILL);
                }
                std::this_thread::sleep_for(10ms);
            }
            removed += fs::exists(entry.path(), error) ? 0 : 1;
        }
    }
    return removed;
}

// Makes the directories, sets the limits and opens the CPU time reader. Each directory belongs to
// `group` as soon as it exists, so an early return on an error lets the destructor remove what was
// made. No process is placed here; procs_files() names the files for that.
std::expected<BotCgroup, std::string> BotCgroup::create(const CgroupSupport& support,
                                                        const std::string& name,
                                                        const GroupLimits& limits) {
    BotCgroup group;
    // made_by_a_run_that_is_gone reads the pid back out of this name, so the two formats must
    // change together.
    const std::string leaf = "gridarena-" + std::to_string(::getpid()) + "-" + name;
    auto make = [&](const fs::path& parent) -> std::expected<fs::path, std::string> {
        fs::path dir = parent / leaf;
        std::error_code error;
        // An existing directory gives false without an error code. It is refused, not adopted,
        // because this object would later kill and remove what it did not make.
        if (!fs::create_directory(dir, error)) {
            return std::unexpected("cannot make the control group " + dir.string() + ": " +
                                   (error ? error.message() : std::string("it exists already")));
        }
        group.dirs_.push_back(dir);
        return dir;
    };
    auto set = [](const fs::path& file,
                  const std::string& value) -> std::expected<void, std::string> {
        if (!write_text(file, value)) {
            return std::unexpected("cannot set " + file.string() + " to " + value);
        }
        return {};
    };
    // Starts as success. The steps below run only while it holds, so the first failure is kept and
    // reported once at the end.
    std::expected<void, std::string> done;
    if (support.kind == CgroupKind::V2) {
        auto dir = make(support.v2_parent);
        if (!dir) {
            return std::unexpected(dir.error());
        }
        done = set(*dir / "memory.max", unlimited_or(limits.memory_bytes, "max"));
        // The path is set only with a memory limit; without one, memory_kills() has nothing to
        // report.
        if (limits.memory_bytes) {
            group.memory_events_ = *dir / "memory.events";
        }
        if (done && fs::exists(*dir / "memory.swap.max")) {
            // With no swap allowed, a group that reaches memory.max cannot go on by swapping.
            done = set(*dir / "memory.swap.max", "0");
        }
        if (done) {
            done = set(*dir / "pids.max", std::to_string(limits.processes));
        }
        if (done && support.cpu_share && limits.cpus) {
            done = set(*dir / "cpu.max", fmt_cpu_max(*limits.cpus));
        }
        if (done && support.cpu_time) {
            auto reader = CpuTimeReader::open(*dir / "cpu.stat", CpuTimeFormat::V2Stat);
            if (!reader) {
                return std::unexpected(reader.error());
            }
            group.cpu_.emplace(std::move(*reader));
        }
    } else if (support.kind == CgroupKind::V1) {
        auto memory = make(support.memory_parent);
        if (!memory) {
            return std::unexpected(memory.error());
        }
        auto pids = make(support.pids_parent);
        if (!pids) {
            return std::unexpected(pids.error());
        }
        // Has to come before the memory-plus-swap limit below: the kernel refuses to set that one
        // lower than the memory limit, which starts out practically unbounded.
        done = set(*memory / "memory.limit_in_bytes", unlimited_or(limits.memory_bytes, "-1"));
        if (limits.memory_bytes) {
            group.memory_events_ = *memory / "memory.oom_control";
        }
        // Without this the group could go on in swap; it exists only with swap accounting.
        if (done && limits.memory_bytes && fs::exists(*memory / "memory.memsw.limit_in_bytes")) {
            done =
                set(*memory / "memory.memsw.limit_in_bytes", std::to_string(*limits.memory_bytes));
        }
        if (done) {
            done = set(*pids / "pids.max", std::to_string(limits.processes));
        }
        std::optional<fs::path> cpuacct;
        if (done && support.cpu_time) {
            auto made = make(support.cpuacct_parent);
            if (!made) {
                return std::unexpected(made.error());
            }
            cpuacct = *made;
            auto reader = CpuTimeReader::open(*cpuacct / "cpuacct.usage", CpuTimeFormat::V1Usage);
            if (!reader) {
                return std::unexpected(reader.error());
            }
            group.cpu_.emplace(std::move(*reader));
        }
        if (done && support.cpu_share && limits.cpus) {
            // With cpu and cpuacct mounted together, both are the one group made above.
            fs::path cpu_dir;
            // Making the same leaf twice would fail as existing already. If no CPU time is
            // measured, cpuacct is empty and the group is made in the other branch.
            if (cpuacct && support.cpu_parent == support.cpuacct_parent) {
                cpu_dir = *cpuacct;
            } else {
                auto made = make(support.cpu_parent);
                if (!made) {
                    return std::unexpected(made.error());
                }
                cpu_dir = *made;
            }
            // The period goes first because the quota was worked out against it.
            done = set(cpu_dir / "cpu.cfs_period_us", std::to_string(cpu_period_us));
            if (done) {
                done = set(cpu_dir / "cpu.cfs_quota_us", fmt_quota(*limits.cpus));
            }
        }
    } else {
        return std::unexpected("no control groups: " + support.problem);
    }
    if (!done) {
        return std::unexpected(done.error());
    }
    return group;
}

// Makes a group that carries a CPU share and no other limit. It has no CPU time reader or memory
// file, so cpu_time() and memory_kills() return nothing. On v2 it lies under the same parent as
// the groups of create(), so the two cannot use the same name at once in one process.
std::expected<BotCgroup, std::string>
BotCgroup::create_cpu_share(const CgroupSupport& support, const std::string& name, double cpus) {
    if (!support.cpu_share) {
        return std::unexpected("no CPU share: this machine's control groups give none");
    }
    BotCgroup group;
    const fs::path dir = (support.kind == CgroupKind::V2 ? support.v2_parent : support.cpu_parent) /
                         ("gridarena-" + std::to_string(::getpid()) + "-" + name);
    std::error_code error;
    if (!fs::create_directory(dir, error)) {
        return std::unexpected("cannot make the control group " + dir.string() + ": " +
                               (error ? error.message() : std::string("it exists already")));
    }
    // Recorded before the limits are written, so a failed write still gets the directory removed.
    group.dirs_.push_back(dir);
    const bool done = support.kind == CgroupKind::V2
                          ? write_text(dir / "cpu.max", fmt_cpu_max(cpus))
                          : write_text(dir / "cpu.cfs_period_us", std::to_string(cpu_period_us)) &&
                                write_text(dir / "cpu.cfs_quota_us", fmt_quota(cpus));
    if (!done) {
        return std::unexpected("cannot set the CPU share of " + dir.string());
    }
    return group;
}

// The source must end up owning no directories, or its destructor would kill the processes of the
// group just handed over. A moved-from optional would still hold a reader, so it is emptied
// explicitly.
BotCgroup::BotCgroup(BotCgroup&& other) noexcept
    : dirs_(std::exchange(other.dirs_, {})), cpu_(std::exchange(other.cpu_, std::nullopt)),
      memory_events_(std::move(other.memory_events_)) {}

BotCgroup& BotCgroup::operator=(BotCgroup&& other) noexcept {
    if (this != &other) {
        // The groups held so far are killed and removed before the new ones are taken over;
        // overwriting dirs_ would leave them behind with no owner. The self-assignment test keeps
        // an object from removing its own groups.
        remove();
        dirs_ = std::exchange(other.dirs_, {});
        cpu_ = std::exchange(other.cpu_, std::nullopt);
        memory_events_ = std::move(other.memory_events_);
    }
    return *this;
}

// Empty when no reader was opened or the read fails. remove() drops the reader, so the final time
// has to be taken before that.
std::optional<std::chrono::microseconds> BotCgroup::cpu_time() const {
    return cpu_ ? cpu_->read() : std::nullopt;
}

// Reads the counter afresh on each call. The file disappears with the group, after which the text
// is empty and so is the result; ask before the group is removed.
std::optional<std::uint64_t> BotCgroup::memory_kills() const {
    if (memory_events_.empty()) {
        return std::nullopt;
    }
    std::ifstream in(memory_events_);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return parse_oom_kills(text);
}

BotCgroup::~BotCgroup() {
    remove();
}

// A process has to be entered in each of these: v1 hierarchies are separate, and joining the
// memory group does not apply the pids limit. For v2 there is one file.
std::vector<fs::path> BotCgroup::procs_files() const {
    std::vector<fs::path> files;
    files.reserve(dirs_.size());
    for (const auto& dir : dirs_) {
        files.push_back(dir / "cgroup.procs");
    }
    return files;
}

void BotCgroup::kill_all() const {
    for (const auto& dir : dirs_) {
        if (fs::exists(dir / "cgroup.kill")) {
            write_text(dir / "cgroup.kill", "1");
        }
    }
    // A process may fork while its group is being killed; go round until the group is empty.
    for (int round = 0; round < 200; ++round) {
        bool any = false;
        for (const auto& dir : dirs_) {
            std::ifstream procs(dir / "cgroup.procs");
            pid_t pid = 0;
            while (procs >> pid) {
                any = true;
                ::kill(pid, SIGKILL);
            }
        }
        if (!any) {
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Kills first, since a group with processes cannot be removed. The list is cleared at the end, so
// a second call, such as the destructor's, does nothing.
void BotCgroup::remove() {
    if (dirs_.empty()) {
        return;
    }
    kill_all();
    cpu_.reset();
    for (const auto& dir : dirs_) {
        // Killed processes leave the group a moment after the signal.
        for (int attempt = 0; attempt < 100 && ::rmdir(dir.c_str()) != 0 && errno == EBUSY;
             ++attempt) {
            // Reached only when the group is busy; any other failure ends the attempts for that
            // directory at once. With 100 attempts the wait is at most about a second for each
            // directory.
            std::this_thread::sleep_for(10ms);
        }
    }
    dirs_.clear();
}

} // namespace gridarena
