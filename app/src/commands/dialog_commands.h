#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "vessa/app_handle.h"

namespace quillmere {

// The title of the folder dialog when the page gives none.
inline constexpr const char* kDefaultFolderTitle = "Choose folder";

// The page command `dialog_pick_pdfs`: the file dialog "Choose PDF files" with the one filter
// "PDF" (*.pdf), several files at once. Answers the chosen paths as a list of strings, in the
// dialog's order; an empty list when the dialog was cancelled. Never fails.
nlohmann::json dialog_pick_pdfs(vessa::AppHandle& app);

// The page command `dialog_pick_folder`: the folder dialog titled `title`, or "Choose folder"
// when absent. Answers the chosen folder's path, or null when the dialog was cancelled.
nlohmann::json dialog_pick_folder(vessa::AppHandle& app, const std::optional<std::string>& title);

}  // namespace quillmere
