/*
 * Builds the bubblewrap command line for one bot and finds out which system folders it should
 * show. system_entries() looks at the host, and its result is handed to bubblewrap_arguments(),
 * which only assembles strings and starts nothing. The order of the arguments matters, because
 * bubblewrap carries out its mount options in the order given.
 */
#include "sandbox/bubblewrap.hpp"

#include <system_error>

namespace gridarena {

namespace fs = std::filesystem;

std::vector<SystemEntry> system_entries() {
    std::vector<SystemEntry> entries;
    for (const char* path :
         {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt"}) {
        // symlink_status does not follow links, so a /bin that points to usr/bin is seen as a link
        // and not as a second folder.
        std::error_code error;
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

std::vector<std::string> bubblewrap_arguments(const SandboxedCommand& sandboxed,
                                              const std::vector<SystemEntry>& system) {
    // --unshare-all only tries for a user namespace; --unshare-user insists on one, which
    // --disable-userns, --uid and --gid require.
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
    // --size applies only to the next --tmpfs, so it is given once for each of the two.
    argv.insert(argv.end(), {"--proc", "/proc", "--dev", "/dev", "--size", scratch, "--tmpfs",
                             "/tmp", "--size", scratch, "--tmpfs", sandbox_home});
    if (sandboxed.folder) {
        const std::string folder = sandboxed.folder->string();
        // Bound after the tmpfs mounts, so that a folder below /tmp lies on top of the empty /tmp
        // and is not hidden by it.
        argv.insert(argv.end(), {"--ro-bind", folder, folder, "--chdir", folder});
    } else {
        argv.insert(argv.end(), {"--chdir", sandbox_home});
    }
    // Has to precede the --setenv options, or it would wipe the variables they set.
    argv.emplace_back("--clearenv");
    for (const auto& [key, value] : sandboxed.env) {
        argv.insert(argv.end(), {"--setenv", key, value});
    }
    // Ends bubblewrap's own options, so nothing in the command can be taken for one.
    argv.emplace_back("--");
    argv.insert(argv.end(), sandboxed.command.begin(), sandboxed.command.end());
    return argv;
}

} // namespace gridarena
