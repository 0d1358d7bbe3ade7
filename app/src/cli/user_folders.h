#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace quillmere::cli {

// The user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR of the user-dirs.dirs
// file in `config_folder` (a leading "$HOME" stands for `home`, quotes are dropped), else
// <home>/Documents. Fails when there is no home folder to start from. The folder need not exist.
Result<std::filesystem::path> documents_folder(const char* home,
                                               const std::filesystem::path& config_folder);

}  // namespace quillmere::cli
