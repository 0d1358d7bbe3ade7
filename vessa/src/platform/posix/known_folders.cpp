#include "vessa/known_folders.h"

namespace vessa {

// POSIX desktops name these folders through XDG variables and files, which the callers read.
std::optional<std::filesystem::path> known_folder(KnownFolder) {
    return std::nullopt;
}

}  // namespace vessa
