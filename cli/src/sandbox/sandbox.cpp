/*
 * Turns a bot's command into a bubblewrap process with its limits, and words the reasons given
 * when a bot is refused or stopped. Sandbox::prepare() gathers once what the launches share
 * (program path, system entries, call filter, control groups, ids to drop to) and proves it with a
 * trial launch. Sandbox::launch() reads that state without changing it and adds what belongs to
 * one bot: its program, uid, environment, group or rlimits. It starts nothing itself: the caller
 * starts the returned process and keeps the SandboxedBot alive meanwhile, because the process
 * refers to its descriptors by number. Failures come back as text in std::expected.
 */
#include "sandbox/sandbox.hpp"

#include "common/ready_set.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace gridarena {

namespace fs = std::filesystem;

namespace {

// The user a root runner hands its bots to, so that not even an escape from the namespaces
// would find root's rights.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// stat() follows links, so a link to a program counts. The regular file test keeps folders out,
// whose execute bit would satisfy access().
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A bare program name is looked up in the sandbox's own PATH, not the runner's: a program
// the runner finds in its home would not be there inside.
std::expected<fs::path, std::string> program_inside(const std::string& word,
                                                    const fs::path& base_dir) {
    // A slash makes the word a path, as in a shell: "./bot" with base_dir "/home/p" becomes
    // "/home/p/bot".
    if (word.find('/') != std::string::npos) {
        const fs::path path = fs::path(word).is_absolute() ? fs::path(word) : base_dir / word;
        // The error is not looked at: a failing absolute() gives an empty path, which the check
        // below turns down.
        std::error_code error;
        auto program = fs::absolute(path, error).lexically_normal();
        if (!is_executable_file(program)) {
            return std::unexpected("no program at " + program.string() +
                                   " (not an executable file)");
        }
        return program;
    }
    // The first folder that has the program wins. With "/usr/bin:/bin" and the word "true",
    // "/usr/bin/true" is tried before "/bin/true".
    std::string_view dirs = sandbox_path;
    while (!dirs.empty()) {
        const auto end = dirs.find(':');
        fs::path candidate = fs::path(dirs.substr(0, end)) / word;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        // After the last folder `end` is npos, and npos + 1 would wrap to 0 and try the same
        // folder for ever, so the view is emptied instead.
        dirs = end == std::string_view::npos ? std::string_view{} : dirs.substr(end + 1);
    }
    return std::unexpected("no program named " + word + " in the sandbox's PATH (" + sandbox_path +
                           ")");
}

// A file that cannot be opened reads as empty text, so a missing /etc/subuid looks like one
// without a range for root.
std::string read_text(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root's subordinate ids, when both files give it a range.
std::optional<IdRange> root_subordinate_ids() {
    const auto uids = find_subordinate_ids(read_text("/etc/subuid"), "root", 0);
    const auto gids = find_subordinate_ids(read_text("/etc/subgid"), "root", 0);
    // An empty range counts as none: take_own_id() would have nothing to give, and runs_as() would
    // name a last id below the first.
    if (!uids || !gids || uids->second == 0 || gids->second == 0) {
        return std::nullopt;
    }
    // Id k stands for the k-th uid and the k-th gid together, so the shorter range decides: 65536
    // uids and 1000 gids make 1000 pairs.
    return IdRange{uids->first, gids->first, std::min(uids->second, gids->second)};
}

// Where the ids in use are locked: a file per id, locked by the shepherd of the bot that has it.
constexpr const char* id_locks = "/run/gridarena-ids";

// The first id of the range no other bot has, locked for this one.
std::expected<std::pair<std::pair<uid_t, gid_t>, UniqueFd>, std::string>
take_own_id(const IdRange& range) {
    if (::mkdir(id_locks, 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot make {}: {}", id_locks, std::strerror(errno)));
    }
    // The lock marks an id as taken, not the file, which stays behind. The kernel drops the lock
    // once every descriptor of that open file is closed, even after a kill. LOCK_NB moves on from
    // a held id at once: with first_uid 2000000 and the first two ids held, this bot gets 2000002.
    for (std::uint32_t k = 0; k < range.count; ++k) {
        const std::string path = fmt::format("{}/{}", id_locks, range.first_uid + k);
        UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::pair{std::pair{range.first_uid + k, range.first_gid + k}, std::move(fd)};
        }
    }
    return std::unexpected(
        fmt::format("every one of root's {} subordinate ids is taken by a bot", range.count));
}

// Tells whether a word of a command is a regular file, seen from base_dir. A word that begins with
// '-' is taken as an option even if a file has that name.
bool names_a_file(const std::string& word, const fs::path& base_dir) {
    if (word.empty() || word.front() == '-') {
        return false;
    }
    std::error_code error;
    const fs::path path = fs::path(word).is_absolute() ? fs::path(word) : base_dir / word;
    return fs::is_regular_file(path, error);
}

// Gives the last line of the text once the line ends at its tail are cut: "a\nb\n" gives "b". Text
// without a line break comes back whole.
std::string first_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Reads until end of file. The ten seconds are counted anew before each read, so they bound a
// silence and not the whole time. A timeout or a read error also returns what has come so far, and
// the caller cannot tell these cases apart.
std::string read_all(UniqueFd& fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        if (!wait_ready(fd.get(), Interest::Read,
                        std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
            return out;
        }
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

// Sets at most one of the two texts. Declared trust is tested first, so it silences the refusal
// for root as well as the warning.
UnsandboxedRisk unsandboxed_risk(bool trust_declared, std::string_view file_kind) {
    if (trust_declared) {
        return {};
    }
    if (::geteuid() == 0) {
        return {fmt::format("the bots would run as root, with every right on this machine; use "
                            "--sandbox, or say that you trust them with --trust-bots (or "
                            "\"sandbox\": false in the {} file)",
                            file_kind),
                std::nullopt};
    }
    return {std::nullopt,
            fmt::format("warning: the bots run without the sandbox, as you (uid {}), with your "
                        "files and your network; use --sandbox for bots you did not write, or "
                        "--trust-bots to say you trust them",
                        ::getuid())};
}

// Gives first and count from the first line that names the user or the uid and whose numbers read
// in full: "root:100000:65536" gives {100000, 65536}. Lines that do not fit are passed over, so a
// good one further down still counts.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
find_subordinate_ids(std::string_view text, const std::string& user, std::uint32_t uid) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto a = line.find(':');
        // Without a first colon the search starts at npos and finds nothing; adding 1 to npos
        // would wrap to 0.
        const auto b = line.find(':', a == std::string_view::npos ? a : a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos) {
            continue;
        }
        const auto name = line.substr(0, a);
        if (name != user && name != std::to_string(uid)) {
            continue;
        }
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        const auto f = line.substr(a + 1, b - a - 1);
        const auto c = line.substr(b + 1);
        const auto [fe, ferr] = std::from_chars(f.data(), f.data() + f.size(), first);
        const auto [ce, cerr] = std::from_chars(c.data(), c.data() + c.size(), count);
        // from_chars() is content with a leading number, so both ends are compared too: "65536x"
        // or a fourth field is refused. A number beyond 32 bits fails through the error code.
        if (ferr == std::errc{} && cerr == std::errc{} && fe == f.data() + f.size() &&
            ce == c.data() + c.size()) {
            return std::pair{first, count};
        }
    }
    return std::nullopt;
}

// The time used is shown to a tenth of a second: 12340000 microseconds against 12 s reads "12.3 s
// used by all its processes, 12 s allowed".
std::string cpu_limit_reason(std::chrono::microseconds used, std::uint64_t allowed_seconds) {
    return fmt::format("over its CPU time: {:.1f} s used by all its processes, {} s allowed",
                       static_cast<double>(used.count()) / 1e6, allowed_seconds);
}

// No reading of the time is passed in, so the limit stands for the time used as well: SIGXCPU
// comes when the limit is reached.
std::string process_cpu_limit_reason(std::uint64_t allowed_seconds) {
    return fmt::format("over its CPU time: {} s used by one of its processes, {} s allowed",
                       allowed_seconds, allowed_seconds);
}

std::string memory_limit_reason(std::uint64_t memory_mb) {
    return fmt::format("over its memory: killed at memory_mb = {} MiB, used by all its "
                       "processes together",
                       memory_mb);
}

// Only SIGXCPU counts. A bot that ignored it and was then ended by SIGKILL gives false here.
bool ended_by_cpu_limit(const ExitStatus& status) {
    // bubblewrap ends as the program it ran did, a signal as 128 + its number.
    return status.signalled ? status.value == SIGXCPU : status.value == 128 + SIGXCPU;
}

std::optional<std::string> within_bots_reach(const fs::path& out, const fs::path& visible,
                                             const std::string& who) {
    std::error_code error;
    // Links are resolved in the part of the path that exists, so a link into the shown folder is
    // seen for what it is, and the output folder need not have been made yet.
    const fs::path inside = fs::weakly_canonical(fs::absolute(out), error);
    const fs::path shown = fs::weakly_canonical(fs::absolute(visible), error);
    // Compares whole path parts, not letters: with "/p/bot" shown, "/p/bot/out" and "/p/bot"
    // itself are inside, while "/p/bots" stops at the last part and is outside.
    const auto [end, rest] =
        std::mismatch(shown.begin(), shown.end(), inside.begin(), inside.end());
    // The folder's trailing empty part ("/a/b/") matches anything.
    if (end != shown.end() && !(std::next(end) == shown.end() && end->empty())) {
        return std::nullopt;
    }
    return fmt::format("{} is inside {}, which the sandbox shows {}: they could read what is "
                       "written there as they play, and every run kept beside it; choose a "
                       "folder outside it",
                       inside.string(), shown.string(), who);
}

std::optional<fs::path> program_folder(const std::vector<std::string>& command,
                                       const fs::path& base_dir) {
    // The first match wins. The program counts as soon as it has a slash, whether it exists or
    // not; a later word must name a file. With base_dir "/home/p", {"python3", "ai/bot.py"} gives
    // "/home/p/ai", and an empty command gives none.
    for (std::size_t i = 0; i < command.size(); ++i) {
        const bool program_path = i == 0 && command[0].find('/') != std::string::npos;
        if (program_path || (i > 0 && names_a_file(command[i], base_dir))) {
            const fs::path path =
                fs::path(command[i]).is_absolute() ? fs::path(command[i]) : base_dir / command[i];
            std::error_code error;
            return fs::absolute(path, error).lexically_normal().parent_path();
        }
    }
    return std::nullopt;
}

std::expected<Sandbox, std::string> Sandbox::prepare() {
    Sandbox sandbox;
    auto bwrap = find_program("bwrap", "/");
    if (!bwrap) {
        return std::unexpected(
            "the sandbox needs bubblewrap (bwrap, the Debian package bubblewrap), which is not "
            "installed; no bot is started without the sandbox that was asked for");
    }
    sandbox.bwrap_ = *bwrap;
    sandbox.system_ = system_entries();
    sandbox.hidden_ = hidden_host_files();
    auto filter = SyscallFilter::build();
    if (!filter) {
        return std::unexpected("the sandbox's system call filter cannot be made: " +
                               filter.error());
    }
    sandbox.filter_ = std::move(*filter);
    sandbox.cgroups_ = find_cgroups();
    // Done before the trial below makes a group of its own.
    remove_stale_groups(sandbox.cgroups_);
    // own_ids_ is set only together with drop_to_, so other methods may take a set drop_to_ to
    // mean that the runner is root. Without a range, nobody stays the user of every bot.
    if (::geteuid() == 0) {
        sandbox.drop_to_ = std::pair{nobody_uid, nobody_gid};
        sandbox.own_ids_ = root_subordinate_ids();
    }

    // One trial run: namespaces that this machine refuses (user namespaces switched off, say)
    // show up here, once, with bubblewrap's own words.
    BotLaunch trial;
    trial.name = "sandbox-trial";
    trial.command = {"true"};
    trial.base_dir = "/";
    // The trial goes through the same launch() as a real bot, so every member has to be set before
    // this line. `launch` lives until prepare() returns, which keeps the filter descriptor open
    // while bubblewrap reads it.
    auto launch = sandbox.launch(trial);
    if (!launch) {
        return std::unexpected(launch.error());
    }
    auto child = ChildProcess::start(launch->process);
    if (!child) {
        return std::unexpected("cannot start bubblewrap: " + child.error());
    }
    // Read before the wait: a child stuck on a full pipe would never end.
    const std::string said = read_all(child->stderr_fd());
    const auto status = child->wait();
    if (status != ExitStatus{}) {
        return std::unexpected("bubblewrap cannot make the sandbox on this machine (" +
                               status.describe() + "): " + first_line(said));
    }
    return sandbox;
}

// What an early return leaves behind is released by destructors: the id lock and the group belong
// to local objects until `ready` is returned.
std::expected<SandboxedBot, std::string> Sandbox::launch(const BotLaunch& bot) const {
    if (bot.command.empty()) {
        return std::unexpected("empty command");
    }
    SandboxedCommand sandboxed;
    sandboxed.bwrap = bwrap_;
    auto program = program_inside(bot.command.front(), bot.base_dir);
    if (!program) {
        return std::unexpected(program.error());
    }
    sandboxed.command.push_back(program->string());
    // Inside, the working folder is the bot's own folder: paths relative to where the player
    // was described become absolute.
    for (std::size_t i = 1; i < bot.command.size(); ++i) {
        // Only relative words that name a file are rewritten: with base_dir "/home/p",
        // "maps/a.txt" becomes "/home/p/maps/a.txt", while "--level=3" stays as it is.
        const auto& word = bot.command[i];
        std::error_code error;
        sandboxed.command.push_back(
            names_a_file(word, bot.base_dir) && !fs::path(word).is_absolute()
                ? fs::absolute(bot.base_dir / word, error).lexically_normal().string()
                : word);
    }
    sandboxed.folder = bot.folder ? std::optional(fs::absolute(*bot.folder).lexically_normal())
                                  : program_folder(bot.command, bot.base_dir);
    sandboxed.env = bot.env;
    const char* lang = std::getenv("LANG");
    // PATH is the same list program_inside() searches for a bare program name.
    sandboxed.env.insert(sandboxed.env.end(), {{"PATH", sandbox_path},
                                               {"HOME", sandbox_home},
                                               {"LANG", lang != nullptr ? lang : "C.UTF-8"}});
    SandboxedBot ready;
    // Starts as nobody for a root runner and as nothing otherwise. When a range exists but all its
    // ids are taken, the launch fails rather than fall back to a shared uid.
    auto ids = drop_to_;
    if (own_ids_) {
        auto taken = take_own_id(*own_ids_);
        if (!taken) {
            return std::unexpected(taken.error());
        }
        ids = taken->first;
        ready.id_lock = std::move(taken->second);
    }
    sandboxed.uid = ids ? ids->first : ::getuid();
    sandboxed.gid = ids ? ids->second : ::getgid();
    sandboxed.hidden = hidden_;

    ready.command = sandboxed.command;
    if (!filter_) {
        return std::unexpected("the sandbox has no system call filter");
    }
    auto filter = filter_->program_fd();
    if (!filter) {
        return std::unexpected(filter.error());
    }
    ready.filter = std::move(*filter);
    auto& process = ready.process;
    process.program = bwrap_;
    process.argv = bubblewrap_arguments(sandboxed, system_);
    process.pipes_at_3_and_4 = true;
    // Only the number is stored here; `ready.filter` owns the descriptor and must stay open until
    // the process has started.
    process.passed_fds.push_back({ready.filter.get(), sandbox_seccomp_fd});
    process.cwd = "/";
    process.inherit_environment = false;
    process.own_pid_namespace = true;
    process.run_as = ids;
    // With the lock held by the shepherd too, the uid stays taken while the bot runs, even if the
    // runner is gone. -1 says there is no lock to hold.
    process.held_by_shepherd = ready.id_lock.valid() ? ready.id_lock.get() : -1;
    process.limits.push_back({RLIMIT_FSIZE, sandbox_file_bytes});
    if (bot.cpu_seconds) {
        // Where the group counts CPU time, the runner stops the bot at its budget; each
        // process's own limit is a second later, should the runner not read the total in
        // time (the kernel's per-process time also runs a little ahead of the group's).
        // Elsewhere a process gets SIGXCPU at the budget, which tells its end from others, and
        // SIGKILL a second later if it ignores that.
        if (cgroups_.cpu_time) {
            // A budget of 10 s gives 11 here.
            process.limits.push_back({RLIMIT_CPU, *bot.cpu_seconds + 1});
        } else {
            // The same 10 s gives 10 for SIGXCPU and 11 for SIGKILL.
            process.limits.push_back({RLIMIT_CPU, *bot.cpu_seconds, *bot.cpu_seconds + 1});
        }
    }
    if (cgroups_.kind != CgroupKind::None) {
        // sandbox_processes replaces the default of 64 in GroupLimits.
        auto group =
            BotCgroup::create(cgroups_, bot.name, {bot.memory_bytes, sandbox_processes, bot.cpus});
        if (!group) {
            return std::unexpected(group.error());
        }
        // Asked for before the move below, after which `group` no longer stands for the bot's
        // group.
        process.cgroups = group->procs_files();
        ready.cgroup = std::move(*group);
    } else {
        // Without a group the memory limit holds for each process by itself, as address space.
        process.address_space_bytes = bot.memory_bytes;
        // RLIMIT_NPROC counts every process of a uid. Under the runner's own uid, the user's other
        // programs would use it up, so it is set only when the bot runs as someone else.
        if (drop_to_) {
            process.limits.push_back({RLIMIT_NPROC, sandbox_processes});
        }
    }
    return ready;
}

std::string Sandbox::runs_as() const {
    if (own_ids_) {
        // The last id is inclusive, hence the - 1: first 2000000 and count 65536 read "2000000 to
        // 2065535".
        return fmt::format("a uid of its own per bot, from root's subordinate ids {} to {}",
                           own_ids_->first_uid, own_ids_->first_uid + own_ids_->count - 1);
    }
    return drop_to_ ? "nobody (uid " + std::to_string(drop_to_->first) + "), every bot alike"
                    : "uid " + std::to_string(::getuid()) + " (you), every bot alike";
}

// An empty text means that each bot has its own uid; print_sandbox_report() relies on that to
// leave the line out.
std::string Sandbox::own_ids_problem() const {
    if (own_ids_) {
        return {};
    }
    return drop_to_ ? "root has no subordinate ids in /etc/subuid and /etc/subgid (a line such as "
                      "root:2000000:65536 in each gives every bot a uid of its own)"
                    : "only root can give each bot a uid of its own; every bot runs as you";
}

// Chooses its words by the tests launch() uses, the kind of group and then cpu_time, so a change
// to the limits there needs one here.
std::string Sandbox::limits_description() const {
    if (cgroups_.kind != CgroupKind::None && cgroups_.cpu_time) {
        return "memory, process count and CPU time per bot over all its processes (" +
               cgroups_.describe() + "); CPU time and file size per process too (rlimits)";
    }
    if (cgroups_.kind != CgroupKind::None) {
        return "memory and process count per bot over all its processes (" + cgroups_.describe() +
               "); CPU time and file size per process (rlimits)";
    }
    return std::string("memory, CPU time and file size per process (rlimits); ") +
           (drop_to_ ? "process count over all bots together (RLIMIT_NPROC of nobody)"
                     : "no limit on the number of processes");
}

} // namespace gridarena
