#include "view/view_commands.hpp"

#include "common/fail.hpp"
#include "view/export_html.hpp"
#include "view/run_folder.hpp"
#include "view/viewer_server.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace gridarena {

namespace {

// Who the viewer's messages come from.
constexpr std::string_view speaker = "gridarena view";

// An empty string means that the option was not given, and port 0 asks for any free port.
struct ViewOptions {
    std::string path;
    int port = 0;
    bool open = false;
    std::string export_path;
    std::string beside;
};

// The run a fork was forked from, as its match.json names it, when that is still a run.
std::optional<RunFiles> fork_source(const RunFiles& files) {
    // Whatever does not hold here gives nullopt rather than an error: the second run is an extra,
    // and the viewer works without it.
    if (!files.match) {
        return std::nullopt;
    }
    auto text = read_run_file(files, *files.match);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions off, broken JSON gives a discarded value, which is_object turns down.
    const auto match = nlohmann::json::parse(*text, nullptr, false);
    // The order matters: operator[] on a const object needs the key to exist, so each lookup comes
    // after its `contains`.
    if (!match.is_object() || !match.contains("fork") || !match["fork"].is_object() ||
        !match["fork"].contains("from") || !match["fork"]["from"].is_string()) {
        return std::nullopt;
    }
    auto source = find_run_files(match["fork"]["from"].get<std::string>());
    if (!source || !source->replay) {
        return std::nullopt;
    }
    return std::move(*source);
}

void open_in_browser(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What is started here may print or read; on /dev/null its streams neither clutter this
    // terminal nor take its input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to mutable characters, hence the copies.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int status = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        fmt::print(stderr, "gridarena view: could not start xdg-open; open {} yourself\n", url);
        return;
    }
    // xdg-open hands the URL to the browser and exits; reap it so it leaves no zombie.
    int ignored = 0;
    waitpid(child, &ignored, 0);
}

void export_run(const std::optional<RunFiles>& files, const std::string& out) {
    auto html = build_export_html(files);
    if (!html) {
        // The lines below use *html, so they count on fail not returning.
        fail(1, html.error(), speaker);
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(html->data(), static_cast<std::streamsize>(html->size()));
    // Closing first flushes the buffer, so that a write that fails late, as on a full disk, shows
    // in the check below. A file that could not be opened is caught there too.
    file.close();
    if (!file) {
        fail(1, "cannot write " + out, speaker);
    }
    // Rounded up: 1024 bytes are shown as 1 KiB, 1025 as 2.
    fmt::print("Wrote {} ({} KiB)\n", out, (html->size() + 1023) / 1024);
}

void serve_run(const RunFiles& files, std::optional<RunFiles> beside, const ViewOptions& options) {
    // The server's threads inherit this mask, so only this thread takes the stop signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // A run beside this one always has its replay; its folder names it when it has one.
    std::optional<std::string> beside_name;
    // Worked out now, because `beside` is moved into the server below.
    if (beside) {
        beside_name =
            beside->folder.empty() ? beside->replay.value_or("").string() : beside->folder.string();
    }
    // Without a feed the server adds no live routes and serves the replay from its file.
    ViewerServer server(files, nullptr, std::move(beside));
    if (auto started = server.start("127.0.0.1", options.port); !started) {
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        fail(1, started.error() + "; choose another port with --port", speaker);
    }
    fmt::print("Viewer of {} at {}\n",
               options.path.empty() ? "no replay (open one on the page)" : options.path,
               server.url());
    if (beside_name) {
        fmt::print("Beside it, side by side on the page: {}\n", *beside_name);
    }
    fmt::print("Press Ctrl-C to stop.\n");
    // Output that goes to a pipe or file is buffered, and without the flush the address could stay
    // unseen for as long as sigwait blocks.
    std::fflush(stdout);
    if (options.open) {
        open_in_browser(server.url());
    }
    int signal = 0;
    // A stop signal that arrived after the mask was set is still pending and ends this wait at
    // once.
    sigwait(&stop_signals, &signal);
    server.stop();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

} // namespace

void register_view_commands(CLI::App& app) {
    // Shared, because CLI11 writes into these fields and runs the callback after this function has
    // returned; the callback's copy keeps them alive.
    auto options = std::make_shared<ViewOptions>();
    auto* view =
        app.add_subcommand("view", "Watch a replay or a run's output folder in the browser");
    view->add_option("replay", options->path,
                     "replay.jsonl (or .jsonl.gz) or a run's output folder; without it the viewer "
                     "opens files picked or dropped on the page");
    view->add_option("--port", options->port, "port on 127.0.0.1 (default: any free port)")
        ->check(CLI::Range(0, 65535));
    view->add_flag("--open", options->open, "open the page in the default browser");
    view->add_option("--beside", options->beside,
                     "another run (its folder or replay) the page can show side by side with "
                     "this one (default for a fork: the run it was forked from)");
    view->add_option(
        "--export", options->export_path,
        "write one self-contained HTML file with the replay inside, and serve nothing");
    view->callback([options] {
        std::optional<RunFiles> files;
        if (!options->path.empty()) {
            auto found = find_run_files(options->path);
            if (!found) {
                fail(1, found.error(), speaker);
            }
            files = std::move(*found);
        }
        // Exporting comes first and returns, so --port, --open and --beside have no effect
        // together with --export.
        if (!options->export_path.empty()) {
            export_run(files, options->export_path);
            return;
        }
        std::optional<RunFiles> beside;
        if (!options->beside.empty()) {
            if (!files) {
                fail(2, "--beside: give the run it goes beside first", speaker);
            }
            auto found = find_run_files(options->beside);
            if (!found) {
                fail(1, "--beside: " + found.error(), speaker);
            }
            if (!found->replay) {
                fail(1, "--beside: " + options->beside + " holds no replay", speaker);
            }
            beside = std::move(*found);
        } else if (files) {
            // Only reached without --beside, so a run named by the user takes the place of the
            // fork's source.
            beside = fork_source(*files);
        }
        // With no run given, the empty RunFiles still lets the page open; the routes for a run's
        // files then answer 404.
        serve_run(files.value_or(RunFiles{}), std::move(beside), *options);
    });
}

} // namespace gridarena
