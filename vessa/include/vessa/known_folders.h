#pragma once

#include <filesystem>
#include <optional>

namespace vessa {

// The system's known per-user folders.
enum class KnownFolder { roaming_app_data, documents };

// The folder as the system names it (SHGetKnownFolderPath on Windows). Nothing where the system
// has no such registry of folders (POSIX, where the XDG rules apply instead) or cannot say.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace vessa
