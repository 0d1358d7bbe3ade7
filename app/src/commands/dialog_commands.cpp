#include "commands/dialog_commands.h"

#include <nlohmann/json.hpp>

#include "util/text.h"
#include "vessa/file_dialog.h"

namespace quillmere {

nlohmann::json dialog_pick_pdfs(vessa::AppHandle& app) {
    nlohmann::json paths = nlohmann::json::array();
    // Without a dialog service nothing can be chosen: the same answer as a cancelled dialog.
    if (auto dialog = app.service_as<vessa::FileDialog>("dialog")) {
        for (const auto& path : dialog->pick_files("Choose PDF files", {{"PDF", {"pdf"}}})) {
            paths.push_back(to_utf8_lossy(path));
        }
    }
    return paths;
}

nlohmann::json dialog_pick_folder(vessa::AppHandle& app, const std::optional<std::string>& title) {
    auto dialog = app.service_as<vessa::FileDialog>("dialog");
    if (!dialog) {
        return nullptr;
    }
    auto folder = dialog->pick_folder(title.value_or(kDefaultFolderTitle));
    if (!folder) {
        return nullptr;
    }
    return to_utf8_lossy(*folder);
}

}  // namespace quillmere
