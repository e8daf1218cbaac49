#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gridarena::ladder {

/// What an upload may be.
struct UploadLimits {
    std::size_t upload_bytes = std::size_t{4} << 20;    // the file as sent
    std::size_t unpacked_bytes = std::size_t{32} << 20; // an archive's files together
    std::size_t files = 500;                            // entries of an archive, folders included
    std::size_t ratio = 100;  // unpacked size over packed size, beyond the first MiB
    std::size_t path_length = 200;
    std::size_t depth = 16;
};

/// The languages a bot may be written in, and what runs it.
enum class Language { Python, JavaScript, Cpp, Command };

[[nodiscard]] std::string_view language_name(Language language);

/// A bot's files once unpacked: its language and the command that starts it, run in its
/// source folder (for C++, after the build, the program the build made).
struct BotSource {
    Language language = Language::Python;
    std::vector<std::string> command; // relative to the source folder
    std::vector<std::string> sources; // C++: the files to compile, relative to the folder
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

/// The manifest an archive may carry at its top: `{"language": "python", "main": "bot.py"}`,
/// `{"language": "cpp"}` (every .cpp file is compiled) or `{"command": ["sh", "run.sh"]}`.
constexpr std::string_view manifest_name = "gridarena.json";

/// Writes an upload into `folder`, which must not exist: one source file (.py, .js, .cpp) kept
/// under its name, or a .zip / .tar.gz archive unpacked after every entry is checked (no path
/// leaving the folder, no links, devices or other special files, sizes, counts and the packing
/// ratio within `limits`). On any error the folder is removed again and the error says what
/// was wrong in words its author can act on.
[[nodiscard]] std::expected<BotSource, std::string>
unpack_upload(std::string_view file_name, std::string_view bytes,
              const std::filesystem::path& folder, const UploadLimits& limits = {});

/// Adds the game's kit for the language beside the bot's files unless the upload brings its own.
[[nodiscard]] std::expected<void, std::string> add_kit(const BotSource& source,
                                                       const std::filesystem::path& folder);

} // namespace gridarena::ladder
