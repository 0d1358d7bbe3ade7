#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "util/result.h"
#include "vessa/app_handle.h"

namespace quillmere {

// The page command `shell_show_item`: shows the file manager with `file_path` selected, through
// the "opener" service. Answers null, also without doing anything when the path is empty or names
// nothing (a file deleted since); fails with the opener's error text when revealing fails.
Result<nlohmann::json> shell_show_item(vessa::AppHandle& app, const std::string& file_path);

// The page command `shell_open_path`: opens `target_path` with its default program through the
// "opener" service. Answers {"ok":true,"error":null}, {"ok":false,"error":"..."}, or only
// {"ok":false} for an empty path. Never fails.
nlohmann::json shell_open_path(vessa::AppHandle& app, const std::string& target_path);

}  // namespace quillmere
