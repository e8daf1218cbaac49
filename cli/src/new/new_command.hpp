#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace gridarena {

/// One file of a new bot folder, by its path inside the folder.
struct BotFolderFile {
    std::string path;
    std::string content;
    bool executable = false;
};

/// The languages `gridarena new` knows.
[[nodiscard]] const std::vector<std::string>& bot_languages();

/// What a new bot folder holds for the language: the bot (a zone keeper), the kit, an opponent
/// (the kit's random walker), the map, the match file and a README. Fails for an unknown
/// language.
[[nodiscard]] std::expected<std::vector<BotFolderFile>, std::string>
bot_folder_files(const std::string& language);

/// Writes the files into `folder`, which must not exist or be empty.
[[nodiscard]] std::expected<void, std::string>
write_bot_folder(const std::filesystem::path& folder, const std::vector<BotFolderFile>& files);

void register_new_command(CLI::App& app);

} // namespace gridarena
