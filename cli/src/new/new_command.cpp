/*
 * Makes a bot folder for `gridarena new` out of files built into the program. new_command gathers
 * the folder's content in memory with bot_folder_files, checks the target path, and only then has
 * write_bot_folder touch the disk; for C++ it compiles both bots in the folder afterwards. The two
 * public functions report failures as text, which new_command prints before it ends with status 2
 * for an unknown language or an unusable folder path, or 1 for a failed write or build.
 */
#include "new/new_command.hpp"

#include "new/bot_files.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; run_in passes it on so that the compiler gets the
// same environment.
extern char** environ;

namespace gridarena {

namespace {

// Paths must match the built-in table exactly. A missing one is a mistake in the program and not
// in the user's input, hence an exception instead of an error result.
std::string_view source(std::string_view path) {
    for (const SourceFile& f : bot_source_files()) {
        if (f.path == path) {
            return f.content;
        }
    }
    throw std::logic_error(fmt::format("{} is not built into gridarena", path));
}

// A sample as a bot of its own folder: the lines that find the kit inside the repository go,
// since the kit lies beside the bot.
std::string standalone(std::string text, std::string_view from, std::string_view to) {
    // Only the first occurrence is replaced. Text that is not found throws, so a changed sample
    // cannot end up in a bot folder still looking for the kit at its place in the repository.
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error(fmt::format("the sample no longer holds \"{}\"", from));
    }
    return text.replace(at, from.size(), to);
}

// Both commands run by paths relative to the bot folder. Words go into the JSON unescaped, so they
// must hold no quotes or backslashes.
std::string match_file(const std::vector<std::string>& me, const std::vector<std::string>& them) {
    const auto command = [](const std::vector<std::string>& words) {
        std::string out;
        for (const std::string& w : words) {
            // The separator goes before every word but the first: python3 and my_bot.py give
            // ["python3", "my_bot.py"].
            out += (out.empty() ? "" : ", ") + fmt::format("\"{}\"", w);
        }
        return "[" + out + "]";
    };
    // Doubled braces come out of fmt as single ones; the two plain {} take the commands, `me`
    // first.
    return fmt::format(R"({{
  "map": "duel.bmp",
  "turns": 300,
  "seed": 1,
  "sandbox": false,
  "players": [
    {{"name": "me", "bots": 3, "command": {}}},
    {{"name": "random", "bots": 3, "command": {}}}
  ]
}}
)",
                       command(me), command(them));
}

// `build` lands directly after the word "then", so it is either empty or starts with a space and
// ends with "and", as the C++ caller's does.
std::string readme(std::string_view language, std::string_view bot, std::string_view build,
                   std::string_view kit) {
    return fmt::format("# My {} bot\n\n"
                       "`{}` is a zone keeper: it walks to the richest zone and holds it. Edit "
                       "it, then{} play it from the folder that holds this one: `gridarena run "
                       "<this folder>/match.json` (the runs then go to `runs/` there, out of the "
                       "bots' sight).\n"
                       "It plays 3 bots against 3 random walkers (`opponent`) on `duel.bmp`, "
                       "outside the sandbox (`\"sandbox\": false`: both are yours); change "
                       "`match.json` to play other bots, and sandbox those you did not write.\n"
                       "The kit is `{}`, copied from gridarena's; `gridarena docs` says where its "
                       "README, the tutorial and the rules of the game are.\n",
                       language, bot, build, kit);
}

} // namespace

const std::vector<std::string>& bot_languages() {
    // The branches of bot_folder_files and its error message spell these names out again, so a new
    // language has to be added in all three places.
    static const std::vector<std::string> languages{"python", "cpp", "js"};
    return languages;
}

std::expected<std::vector<BotFolderFile>, std::string>
bot_folder_files(const std::string& language) {
    std::vector<BotFolderFile> files;
    const auto add = [&](std::string path, std::string_view content, bool executable = false) {
        files.push_back({std::move(path), std::string(content), executable});
    };
    add("duel.bmp", source("maps/duel.bmp"));
    if (language == "python") {
        // The Python kit is a package of files, taken by prefix so that a file added to it comes
        // along. Only kits/python/ is cut off: kits/python/gridarena/x.py becomes gridarena/x.py.
        for (const SourceFile& f : bot_source_files()) {
            if (f.path.starts_with("kits/python/gridarena/")) {
                add(std::string(f.path.substr(std::string_view("kits/python/").size())), f.content);
            }
        }
        // This must match the samples to the byte, blank line included. It can simply go, as
        // Python searches the script's own folder, where the package now lies.
        const std::string_view find_kit = "import _path  # noqa: F401  (finds the kit)\n\n";
        add("my_bot.py",
            standalone(std::string(source("kits/python/examples/zone_keeper.py")), find_kit, ""));
        add("opponent.py",
            standalone(std::string(source("kits/python/examples/random_bot.py")), find_kit, ""));
        add("match.json", match_file({"python3", "my_bot.py"}, {"python3", "opponent.py"}));
        add("README.md", readme("Python", "my_bot.py", "", "gridarena/"));
    } else if (language == "cpp") {
        // The C++ samples are copied unchanged: building with `-I .` in the bot folder is what
        // lets them find gridarena/kit.hpp.
        add("gridarena/kit.hpp", source("kits/cpp/include/gridarena/kit.hpp"));
        add("my_bot.cpp", source("kits/cpp/examples/zone_keeper.cpp"));
        add("opponent.cpp", source("kits/cpp/examples/random.cpp"));
        add("match.json", match_file({"./my_bot"}, {"./opponent"}));
        add("README.md", readme("C++", "my_bot.cpp",
                                " build it (`c++ -std=c++17 -O2 -I . my_bot.cpp -o my_bot`) and",
                                "gridarena/kit.hpp"));
    } else if (language == "js") {
        add("gridarena.js", source("kits/js/gridarena.js"));
        // Node resolves a relative require from the requiring file, so the kit one level up in the
        // repository has to become the kit in the same folder.
        const std::string_view find_kit = R"(require("../gridarena.js"))";
        const std::string_view beside = R"(require("./gridarena.js"))";
        add("my_bot.js",
            standalone(std::string(source("kits/js/examples/zone_keeper.js")), find_kit, beside));
        add("opponent.js",
            standalone(std::string(source("kits/js/examples/random_bot.js")), find_kit, beside));
        add("match.json", match_file({"node", "my_bot.js"}, {"node", "opponent.js"}));
        add("README.md", readme("JavaScript", "my_bot.js", "", "gridarena.js"));
    } else {
        return std::unexpected(
            fmt::format("unknown language \"{}\" (known: python, cpp, js)", language));
    }
    return files;
}

std::expected<void, std::string> write_bot_folder(const std::filesystem::path& folder,
                                                  const std::vector<BotFolderFile>& files) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        return std::unexpected(
            fmt::format("{} is a file, not a folder; nothing written", folder.string()));
    }
    // An existing empty folder is accepted; one with content is refused, so no file of the user's
    // is overwritten.
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec)) {
        return std::unexpected(
            fmt::format("{} already exists and is not empty; nothing written", folder.string()));
    }
    for (const BotFolderFile& f : files) {
        const std::filesystem::path path = folder / f.path;
        // This makes the bot folder itself as well as subfolders such as gridarena/; one that
        // already exists is no error.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return std::unexpected(
                fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
        }
        // Binary mode keeps the bitmap's bytes as they are.
        std::ofstream out(path, std::ios::binary);
        out << f.content;
        // Buffered data may reach the disk only on closing, so the stream is tested after it. On a
        // failure, files written earlier stay.
        out.close();
        if (!out) {
            return std::unexpected(fmt::format("cannot write {}", path.string()));
        }
    }
    return {};
}

namespace {

// Runs a compiler command in `folder` and waits for it; its messages go to the terminal.
bool run_in(const std::filesystem::path& folder, const std::vector<std::string>& words) {
    // The pointers refer to the strings in `words`, which must outlive the spawn; the list has to
    // end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes its directory, so `-I .` and the bare file names resolve in the bot
    // folder while this process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    // The program is looked up in PATH. Errors come back as the return value and not in errno,
    // which is why strerror gets `started`.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        std::cerr << "gridarena new: cannot run " << words[0] << ": " << std::strerror(started)
                  << '\n';
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; waiting again is then right.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A compiler killed by a signal counts as failed, just like one with a nonzero status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void new_command(const std::string& language, const std::filesystem::path& folder) {
    auto files = bot_folder_files(language);
    if (!files) {
        std::cerr << "gridarena new: " << files.error() << '\n';
        throw CLI::RuntimeError(2);
    }
    if (folder.empty()) {
        std::cerr << "gridarena new: DIR is empty; name the folder to make, as in: gridarena new "
                  << language << " my_bot\n";
        throw CLI::RuntimeError(2);
    }
    // The folder's match names its map by a path in the folder, and the server reads a map's
    // path as one word: a folder it could never play is refused before anything is written.
    if (const std::string where = std::filesystem::absolute(folder).string();
        where.find_first_of(" \t\r\n") != std::string::npos) {
        std::cerr << "gridarena new: " << where
                  << ": a match cannot be played from a folder whose path holds white space (a "
                     "map's path may hold none); choose a folder without it; nothing written\n";
        throw CLI::RuntimeError(2);
    }
    if (auto written = write_bot_folder(folder, *files); !written) {
        std::cerr << "gridarena new: " << written.error() << '\n';
        throw CLI::RuntimeError(1);
    }
    if (language == "cpp") {
        // match.json starts ./my_bot and ./opponent, so both have to be built. The first failure
        // ends the command but leaves the written folder, and the message gives the command to
        // repeat by hand.
        for (const std::string name : {"my_bot", "opponent"}) {
            if (!run_in(folder,
                        {"c++", "-std=c++17", "-O2", "-I", ".", name + ".cpp", "-o", name})) {
                std::cerr << "gridarena new: " << name << ".cpp did not build; the folder is "
                          << "written, build it with: c++ -std=c++17 -O2 -I . " << name
                          << ".cpp -o " << name << '\n';
                throw CLI::RuntimeError(1);
            }
        }
    }
    const std::string match = (folder / "match.json").string();
    const std::string bot = language == "python" ? "my_bot.py"
                            : language == "js"   ? "my_bot.js"
                                                 : "my_bot.cpp";
    std::cout << "A " << language << " bot is in " << folder.string() << " (" << bot
              << "). Play it:\n"
              << "  gridarena run " << match << '\n';
}

} // namespace

void register_new_command(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "new", "Make a bot folder: a zone keeper, the kit beside it, a match file to play it");
    // CLI11 keeps references to these strings and fills them while parsing, after this function
    // has returned. The callback's copies of the pointers keep them alive until then.
    auto language = std::make_shared<std::string>();
    auto folder = std::make_shared<std::string>();
    cmd->add_option("LANGUAGE", *language, "python, cpp or js")->required();
    cmd->add_option("DIR", *folder, "the folder to make (new or empty)")->required();
    cmd->callback([language, folder] { new_command(*language, *folder); });
}

} // namespace gridarena
