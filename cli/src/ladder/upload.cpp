/*
 * Turns an uploaded source file or archive into a bot's folder on disk and works out how that bot
 * is started. An archive is read whole into memory as a list of entries, held to the limits, freed
 * of a single wrapping folder and searched for a manifest or a well-known main file; only then is
 * the target folder made. A lone source file skips these steps, because its extension already
 * gives the language. Failures travel back as text in std::expected. The kit is added by a
 * separate call, which needs the BotSource and the folder that the unpacking produced.
 */
#include "ladder/upload.hpp"

#include "new/bot_files.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace gridarena::ladder {

namespace fs = std::filesystem;

namespace {

// Small, repetitive files can pack better than 100 to 1, so this much is allowed on top of the
// ratio. With the default ratio a 10,000-byte upload may unpack to 1,048,576 + 100 * 10,000 =
// 2,048,576 bytes.
constexpr std::size_t ratio_allowance = std::size_t{1} << 20;
// The refusal in describe() spells this out as 16 KiB, so the two must change together.
constexpr std::size_t max_manifest = std::size_t{16} * 1024;

// The length test comes first because the subtraction would wrap for a text shorter than the
// suffix, and substr would then throw. Case counts: "BOT.PY" does not end with ".py".
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name shown back to its author and kept as a file name: letters, digits and a few marks.
bool plain_file_name(std::string_view name) {
    // "." and ".." consist of allowed characters, so they need a refusal of their own. No slash is
    // allowed, which keeps the name a single path component.
    return !name.empty() && name.size() <= 100 && name != "." && name != ".." &&
           std::ranges::all_of(name, [](char c) {
               // std::isalnum is undefined for negative values, which a plain char above 0x7f can
               // have, hence the cast.
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' ||
                      c == '.';
           });
}

// One path of an archive, split into its parts; refused when it could leave the folder.
std::expected<std::vector<std::string>, std::string> path_parts(std::string_view path,
                                                                const UploadLimits& limits) {
    if (path.empty()) {
        return std::unexpected("an entry without a name");
    }
    // Measured on the path as the archive gives it, before empty and "." parts are dropped. The
    // message quotes only 40 characters of it.
    if (path.size() > limits.path_length) {
        return std::unexpected(fmt::format("the path {}... is longer than {} characters",
                                           path.substr(0, 40), limits.path_length));
    }
    if (path.front() == '/') {
        return std::unexpected(fmt::format("{} is an absolute path", path));
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // For "a//b/" start takes the values 0, 2, 3 and 5 and yields "a", "", "b" and ""; the empty
    // parts are dropped below, which leaves a and b.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // Even "a/../b", which would stay inside the folder, is refused, so no path ever has to be
        // resolved.
        if (part == "..") {
            return std::unexpected(fmt::format("{} leaves the bot's folder (..)", path));
        }
        if (!part.empty() && part != ".") {
            // The unsigned type matters: as a signed char the UTF-8 byte 0xC3 would be -61, fall
            // below 0x20 and be refused as a control character.
            for (const unsigned char c : part) {
                if (c < 0x20 || c == 0x7f || c == '\\') {
                    return std::unexpected(fmt::format(
                        "the path \"{}\" holds a control character or a backslash",
                        std::string(path.substr(0, 60))));
                }
            }
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    // The last name counts as a part too: with a depth of 16, a path of 16 parts passes and one of
    // 17 does not. A wrapping top folder is still included here, as it is stripped later.
    if (parts.size() > limits.depth) {
        return std::unexpected(
            fmt::format("{} lies more than {} folders deep", path, limits.depth));
    }
    return parts;
}

// Lets unique_ptr free the reader on each early return of read_archive.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The archive's entries held in memory while they are checked, so that nothing is written
// for an archive refused at its last entry.
struct Entry {
    // Never empty: read_archive skips entries without parts, and stripping removes one-part
    // entries before it shortens the rest. The calls of front() and back() rely on this.
    std::vector<std::string> parts;
    bool folder = false;
    bool executable = false;
    // Stays empty for a folder.
    std::string content;
};

// Walks the archive once, entry by entry, and gives up at the first one that breaks a rule. The
// entries keep the archive's order, and no two have the same parts.
std::expected<std::vector<Entry>, std::string> read_archive(std::string_view bytes, bool zip,
                                                            const UploadLimits& limits) {
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    // Only the format the file name promises is enabled, so libarchive does not try its other
    // formats on the bytes.
    if (zip) {
        archive_read_support_format_zip(reader.get());
    } else {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    }
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(fmt::format("not a readable {} archive: {}",
                                           zip ? ".zip" : ".tar.gz",
                                           archive_error_string(reader.get())));
    }
    std::vector<Entry> entries;
    std::size_t total = 0;
    std::set<std::vector<std::string>> seen;
    archive_entry* header = nullptr;
    for (;;) {
        // The header belongs to the reader and is reused by the next call, so whatever is needed
        // later is copied out of it within this pass.
        const int got = archive_read_next_header(reader.get(), &header);
        if (got == ARCHIVE_EOF) {
            break;
        }
        // ARCHIVE_WARN still delivers a usable entry, so it is let through; other results end the
        // reading.
        if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
            return std::unexpected(
                fmt::format("the archive is damaged: {}", archive_error_string(reader.get())));
        }
        // Tested before the entry is looked at, so with a limit of 500 the header after the 500th
        // kept entry is refused without reading its data.
        if (entries.size() >= limits.files) {
            return std::unexpected(
                fmt::format("the archive holds more than {} files and folders", limits.files));
        }
        const char* raw_name = archive_entry_pathname(header);
        // libarchive may return null for the name; the empty string put in its place is refused by
        // path_parts.
        const std::string name = raw_name != nullptr ? raw_name : "";
        // Tested apart from the type below, because a hard link in a tar can be reported as a
        // regular file.
        if (archive_entry_hardlink(header) != nullptr) {
            return std::unexpected(fmt::format("{} is a link; links are not accepted", name));
        }
        const auto type = archive_entry_filetype(header);
        if (type == AE_IFLNK) {
            return std::unexpected(fmt::format("{} is a link; links are not accepted", name));
        }
        if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(
                fmt::format("{} is a device, pipe or socket; only files and folders are accepted",
                            name));
        }
        auto parts = path_parts(name, limits);
        if (!parts) {
            return std::unexpected(parts.error());
        }
        if (parts->empty()) {
            continue; // "./" itself
        }
        // The split parts are compared, not the raw names, so "a/b" and "./a//b" count as the same
        // path.
        if (!seen.insert(*parts).second) {
            return std::unexpected(fmt::format("{} appears twice in the archive", name));
        }
        Entry entry;
        entry.parts = std::move(*parts);
        entry.folder = type == AE_IFDIR;
        // One execute bit for owner, group or others is enough: 0744 & 0111 is 0100. The remaining
        // mode bits, such as setuid, are not carried over.
        entry.executable = (archive_entry_perm(header) & 0111) != 0;
        if (!entry.folder) {
            // The sizes the entries claim are not trusted: what is read is counted.
            char buffer[16384];
            for (;;) {
                const auto n = archive_read_data(reader.get(), buffer, sizeof buffer);
                if (n < 0) {
                    return std::unexpected(fmt::format("{} cannot be unpacked: {}", name,
                                                       archive_error_string(reader.get())));
                }
                if (n == 0) {
                    break;
                }
                // The total runs over all entries, and both limits are tested before the block is
                // appended, so the memory held for contents does not grow past them.
                total += static_cast<std::size_t>(n);
                if (total > limits.unpacked_bytes) {
                    return std::unexpected(fmt::format(
                        "the archive unpacks to more than {} MiB", limits.unpacked_bytes >> 20));
                }
                // With the defaults this is the tighter bound for uploads below about 317 KiB;
                // above that the 32 MiB limit is reached first.
                if (total > ratio_allowance + limits.ratio * bytes.size()) {
                    return std::unexpected(fmt::format(
                        "the archive unpacks to more than {} times its size: refused as an "
                        "archive bomb",
                        limits.ratio));
                }
                entry.content.append(buffer, static_cast<std::size_t>(n));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// An archive of one folder (mybot/...) is taken as that folder's content.
void strip_single_top_folder(std::vector<Entry>& entries) {
    // front() below needs at least one entry.
    if (entries.empty()) {
        return;
    }
    const std::string top = entries.front().parts.front();
    for (const auto& e : entries) {
        // A different first part, or a plain file at the top, means there is no wrapping folder,
        // and the entries stay as they are. "mybot/a.py" with "mybot/lib/b.py" passes; adding
        // "README" stops it.
        if (e.parts.front() != top || (e.parts.size() == 1 && !e.folder)) {
            return;
        }
    }
    // The entry for the folder itself has to go first: removing its only part would leave it with
    // none. An archive that holds just that folder ends up with an empty list.
    std::erase_if(entries, [](const Entry& e) { return e.parts.size() == 1; });
    for (auto& e : entries) {
        e.parts.erase(e.parts.begin());
    }
}

// Gives the path in one fixed form, with single slashes and no leading "./", which lookups in
// describe() and error messages use.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : "/") + p;
    }
    return out;
}

// Expects the folder to exist. It stops at the first failure and leaves what it has written, so
// the caller has to remove the folder.
std::expected<void, std::string> write_entries(const std::vector<Entry>& entries,
                                               const fs::path& folder) {
    for (const auto& e : entries) {
        fs::path path = folder;
        // Parents are made here because an archive may list a file before its folder, or not list
        // the folder at all.
        for (std::size_t i = 0; i + 1 < e.parts.size(); ++i) {
            path /= e.parts[i];
            // EEXIST is normal for the second file of a folder. It also comes back when a plain
            // file has that name, and then the next step beneath it fails with ENOTDIR.
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                return std::unexpected(fmt::format("cannot create {}: {}", joined(e.parts),
                                                   std::strerror(errno)));
            }
        }
        path /= e.parts.back();
        if (e.folder) {
            // The folder may have been made already as the parent of an earlier entry.
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                return std::unexpected(
                    fmt::format("cannot create {}: {}", joined(e.parts), std::strerror(errno)));
            }
            continue;
        }
        // Nothing in the new folder is a link (none are accepted), and O_NOFOLLOW keeps it so.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              e.executable ? 0755 : 0644);
        if (fd < 0) {
            return std::unexpected(
                fmt::format("cannot write {}: {}", joined(e.parts), std::strerror(errno)));
        }
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // empty file skips it.
        while (done < e.content.size()) {
            const auto n = ::write(fd, e.content.data() + done, e.content.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Saved first, because close may overwrite errno before the message is built.
                const int error = errno;
                ::close(fd);
                return std::unexpected(
                    fmt::format("cannot write {}: {}", joined(e.parts), std::strerror(error)));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            return std::unexpected(fmt::format("cannot write {}", joined(e.parts)));
        }
    }
    return {};
}

// Matches exactly, so "Python" is refused. "command" is no language word either; it has a manifest
// key of its own.
std::expected<Language, std::string> parse_language(const std::string& word) {
    if (word == "python") {
        return Language::Python;
    }
    if (word == "js" || word == "javascript") {
        return Language::JavaScript;
    }
    if (word == "cpp" || word == "c++") {
        return Language::Cpp;
    }
    return std::unexpected(
        fmt::format("{}: \"language\" must be python, js or cpp, not \"{}\"", manifest_name,
                    word.substr(0, 40)));
}

// Empty for C++, which has to be built before there is a program to start, and for Command, whose
// words come from the manifest.
std::vector<std::string> command_for(Language language, const std::string& main) {
    switch (language) {
    case Language::Python:
        return {"python3", main};
    case Language::JavaScript:
        return {"node", main};
    case Language::Cpp:
    case Language::Command:
        break;
    }
    return {};
}

// Called only for Python and JavaScript here; any other value would get ".cpp".
std::string_view extension_of(Language language) {
    return language == Language::Python       ? ".py"
           : language == Language::JavaScript ? ".js"
                                              : ".cpp";
}

// What the archive's files say about the bot: its manifest, or failing that its files.
std::expected<BotSource, std::string> describe(const std::vector<Entry>& entries) {
    // Compares whole paths, so "lib/bot.py" is not found as "bot.py", and a manifest counts only
    // at the top. A "main" written as "./bot.py" matches nothing, since stored paths have no "."
    // part.
    const auto find = [&](std::string_view path) -> const Entry* {
        for (const auto& e : entries) {
            if (!e.folder && joined(e.parts) == path) {
                return &e;
            }
        }
        return nullptr;
    };
    BotSource source;
    // Folders are counted as well, but not a wrapping folder, which is already stripped.
    source.files = entries.size();
    for (const auto& e : entries) {
        source.bytes += e.content.size();
    }
    std::vector<std::string> cpp_files;
    for (const auto& e : entries) {
        if (!e.folder && ends_with(e.parts.back(), ".cpp")) {
            cpp_files.push_back(joined(e.parts));
        }
    }
    // Makes the list independent of the order in which the archive was packed.
    std::ranges::sort(cpp_files);
    if (const Entry* manifest = find(manifest_name)) {
        if (manifest->content.size() > max_manifest) {
            return std::unexpected(fmt::format("{} is larger than 16 KiB", manifest_name));
        }
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(manifest->content);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(fmt::format("{} is not valid JSON: {}", manifest_name, e.what()));
        }
        if (!doc.is_object()) {
            return std::unexpected(fmt::format("{} must hold a JSON object", manifest_name));
        }
        // An unknown key is an error, so a slip such as "lang" is named to the author instead of
        // being passed over.
        for (const auto& [key, value] : doc.items()) {
            if (key != "language" && key != "main" && key != "command") {
                return std::unexpected(fmt::format(
                    "{}: unknown key \"{}\" (known: language, main, command)", manifest_name,
                    key.substr(0, 40)));
            }
            (void)value;
        }
        if (doc.contains("command")) {
            const auto& words = doc["command"];
            // The tests run from left to right: is_string has to hold before get<std::string>,
            // which throws on any other JSON type.
            if (!words.is_array() || words.empty() || words.size() > 32 ||
                !std::ranges::all_of(words, [](const auto& w) {
                    return w.is_string() && !w.template get<std::string>().empty() &&
                           w.template get<std::string>().size() <= 200;
                })) {
                return std::unexpected(fmt::format(
                    "{}: \"command\" must be a list of 1 to 32 words, e.g. [\"sh\", \"run.sh\"]",
                    manifest_name));
            }
            if (doc.contains("language") || doc.contains("main")) {
                return std::unexpected(fmt::format(
                    "{}: give either \"command\" or \"language\" (with \"main\"), not both",
                    manifest_name));
            }
            // The words are taken as they stand and not looked up among the entries, since one
            // like "sh" is no file of the archive.
            source.language = Language::Command;
            for (const auto& w : words) {
                source.command.push_back(w.get<std::string>());
            }
            return source;
        }
        if (!doc.contains("language") || !doc["language"].is_string()) {
            return std::unexpected(fmt::format(
                "{}: name the bot's \"language\" (python, js or cpp) or its \"command\"",
                manifest_name));
        }
        auto language = parse_language(doc["language"].get<std::string>());
        if (!language) {
            return std::unexpected(language.error());
        }
        source.language = *language;
        if (source.language == Language::Cpp) {
            if (doc.contains("main")) {
                return std::unexpected(fmt::format(
                    "{}: a C++ bot has no \"main\": every .cpp file is compiled", manifest_name));
            }
            if (cpp_files.empty()) {
                return std::unexpected("the archive holds no .cpp file to compile");
            }
            // Takes in .cpp files from subfolders too, as paths relative to the bot's folder.
            source.sources = cpp_files;
            return source;
        }
        if (!doc.contains("main") || !doc["main"].is_string()) {
            return std::unexpected(fmt::format(
                "{}: \"main\" names the file that starts the bot, e.g. \"bot{}\"", manifest_name,
                extension_of(source.language)));
        }
        const std::string main = doc["main"].get<std::string>();
        // find passes over folders, so a "main" that names a folder is refused here as well.
        if (find(main) == nullptr) {
            return std::unexpected(fmt::format("{}: the main file {} is not in the archive",
                                               manifest_name, main.substr(0, 100)));
        }
        source.command = command_for(source.language, main);
        return source;
    }
    // No manifest: a main file at the top, or C++ files.
    for (const auto language : {Language::Python, Language::JavaScript}) {
        // The order settles ties: main.py, bot.py, main.js, bot.js. C++ comes last, so an archive
        // with bot.py and a helper.cpp starts as Python.
        for (const auto* stem : {"main", "bot"}) {
            const std::string main = std::string(stem) + std::string(extension_of(language));
            if (find(main) != nullptr) {
                source.language = language;
                source.command = command_for(language, main);
                return source;
            }
        }
    }
    if (!cpp_files.empty()) {
        source.language = Language::Cpp;
        source.sources = cpp_files;
        return source;
    }
    // The doubled braces are how fmt prints a single brace.
    return std::unexpected(fmt::format(
        "the archive does not say how to start the bot: add {} with {{\"language\": \"python\", "
        "\"main\": \"bot.py\"}} (or js, cpp), or a main.py / main.js at its top",
        manifest_name));
}

} // namespace

// There is no default case, so a compiler can warn when a new language is left out; the last
// return covers values outside the enumeration.
std::string_view language_name(Language language) {
    switch (language) {
    case Language::Python:
        return "python";
    case Language::JavaScript:
        return "js";
    case Language::Cpp:
        return "cpp";
    case Language::Command:
        return "command";
    }
    return "command";
}

std::expected<BotSource, std::string> unpack_upload(std::string_view file_name,
                                                    std::string_view bytes,
                                                    const fs::path& folder,
                                                    const UploadLimits& limits) {
    if (bytes.size() > limits.upload_bytes) {
        return std::unexpected(
            fmt::format("the upload is larger than {} MiB", limits.upload_bytes >> 20));
    }
    if (!plain_file_name(file_name)) {
        return std::unexpected(
            "the file's name may hold only letters, digits, '_', '-' and '.' (at most 100)");
    }
    std::vector<Entry> entries;
    if (ends_with(file_name, ".zip") || ends_with(file_name, ".tar.gz") ||
        ends_with(file_name, ".tgz")) {
        auto read = read_archive(bytes, ends_with(file_name, ".zip"), limits);
        if (!read) {
            return std::unexpected(read.error());
        }
        entries = std::move(*read);
        strip_single_top_folder(entries);
        // none_of also holds for an empty list, so an archive of nothing but one folder is caught
        // here too.
        if (std::ranges::none_of(entries, [](const Entry& e) { return !e.folder; })) {
            return std::unexpected("the archive holds no file");
        }
    } else if (ends_with(file_name, ".py") || ends_with(file_name, ".js") ||
               ends_with(file_name, ".cpp")) {
        if (file_name == manifest_name) {
            return std::unexpected("upload the bot, not its manifest alone");
        }
        // The fields in order: one path part, not a folder, not executable, and the upload's bytes
        // as content.
        entries.push_back(Entry{{std::string(file_name)}, false, false, std::string(bytes)});
        BotSource single;
        single.files = 1;
        single.bytes = bytes.size();
        const std::string name(file_name);
        if (ends_with(file_name, ".cpp")) {
            single.language = Language::Cpp;
            single.sources = {name};
        } else {
            single.language = ends_with(file_name, ".py") ? Language::Python : Language::JavaScript;
            single.command = command_for(single.language, name);
        }
        // mkdir fails if the folder exists, and nothing is removed on that path, so a folder that
        // was there before is left alone. It makes one level only; the parent must exist.
        if (::mkdir(folder.c_str(), 0755) != 0) {
            return std::unexpected(
                fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
        }
        if (auto written = write_entries(entries, folder); !written) {
            // A failure of the removal goes into ec and is dropped, so the caller is told about
            // the write that failed.
            std::error_code ec;
            fs::remove_all(folder, ec);
            return std::unexpected(written.error());
        }
        return single;
    } else {
        return std::unexpected(
            "upload one source file (.py, .js or .cpp) or an archive (.zip, .tar.gz)");
    }
    // Runs before mkdir, so an archive that does not say how to start its bot leaves nothing on
    // disk.
    auto source = describe(entries);
    if (!source) {
        return std::unexpected(source.error());
    }
    std::error_code ec;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    }
    if (auto written = write_entries(entries, folder); !written) {
        fs::remove_all(folder, ec);
        return std::unexpected(written.error());
    }
    return source;
}

// Copies the matching files out of bot_source_files() into the folder. If one fails, those already
// written stay, and nothing here removes them.
std::expected<void, std::string> add_kit(const BotSource& source, const fs::path& folder) {
    std::string_view prefix;
    std::string_view strip;
    // The prefix selects the files and the strip part is cut from their paths, so each prefix must
    // begin with its strip. For JavaScript the prefix is the path of a file, not a folder.
    switch (source.language) {
    case Language::Python:
        prefix = "kits/python/gridarena/";
        strip = "kits/python/";
        break;
    case Language::JavaScript:
        prefix = "kits/js/gridarena.js";
        strip = "kits/js/";
        break;
    case Language::Cpp:
        prefix = "kits/cpp/include/gridarena/";
        strip = "kits/cpp/include/";
        break;
    case Language::Command:
        return {};
    }
    // The bot's own copy of the kit wins.
    const fs::path own = folder / fs::path(std::string(prefix.substr(strip.size()))).begin()->string();
    std::error_code ec;
    // The name tested is the first part of the stripped prefix: "gridarena" for Python and C++,
    // "gridarena.js" for JavaScript. If anything has that name, no kit file is written, so the two
    // are not mixed.
    if (fs::symlink_status(own, ec).type() != fs::file_type::not_found) {
        return {};
    }
    for (const SourceFile& file : bot_source_files()) {
        if (!file.path.starts_with(prefix)) {
            continue;
        }
        // For Python, "kits/python/gridarena/x.py" becomes "gridarena/x.py" in the bot's folder.
        const fs::path path = folder / std::string(file.path.substr(strip.size()));
        // The result is not looked at here: if the folder is missing, the open below fails and
        // reports it.
        fs::create_directories(path.parent_path(), ec);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0644);
        // Each file goes out in a single write, and a short count is treated as a failure, not
        // continued.
        if (fd < 0 || ::write(fd, file.content.data(), file.content.size()) !=
                          static_cast<ssize_t>(file.content.size())) {
            if (fd >= 0) {
                ::close(fd);
            }
            return std::unexpected(fmt::format("cannot write the kit's {}", path.string()));
        }
        ::close(fd);
    }
    return {};
}

} // namespace gridarena::ladder
