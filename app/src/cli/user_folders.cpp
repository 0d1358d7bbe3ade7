/*
 * Finds the user's documents folder. configured_documents scans a user-dirs.dirs file for
 * XDG_DOCUMENTS_DIR lines, and documents_folder uses its answer, or falls back to <home>/Documents
 * when the file yields nothing.
 */
#include "cli/user_folders.h"

#include <fstream>
#include <optional>
#include <string>

namespace quillmere::cli {
namespace {

constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";

// The folder named by the last XDG_DOCUMENTS_DIR line, or nothing.
std::optional<std::string> configured_documents(const std::filesystem::path& file,
                                                std::string_view home) {
    // A file that cannot be opened reads as no lines, so the result is nothing and the caller
    // falls back.
    std::ifstream in(file);
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(kKey)) {
            continue;
        }
        std::string_view value = std::string_view(line).substr(kKey.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/a", "$HOME/Docs" becomes "/home/a/Docs": substr(5) skips the five
        // characters of "$HOME".
        std::string folder = value.starts_with("$HOME")
                                 ? std::string(home) + std::string(value.substr(5))
                                 : std::string(value);
        // "/home/a/Docs/" loses its slash, but a lone "/" is kept so the root stays a path.
        if (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        // Later matching lines overwrite earlier ones, so the last one wins.
        found = std::move(folder);
    }
    // A value that ends up empty counts as unset, so the default folder is used.
    if (found && found->empty()) {
        return std::nullopt;
    }
    return found;
}

}  // namespace

Result<std::filesystem::path> documents_folder(const char* home,
                                               const std::filesystem::path& config_folder) {
    if (home == nullptr || home[0] == '\0') {
        return Err{"$HOME is not set"};
    }
    if (auto configured = configured_documents(config_folder / "user-dirs.dirs", home)) {
        return std::filesystem::path(*configured);
    }
    return std::filesystem::path(home) / "Documents";
}

}  // namespace quillmere::cli
