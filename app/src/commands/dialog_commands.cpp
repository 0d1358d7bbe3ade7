#include "commands/dialog_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/setting_keys.h"
#include "util/text.h"
#include "vessa/file_dialog.h"
#include "vessa_tray_base/persisted_settings.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {

namespace {

// The dialogs open in the output folder when it is set and exists, else in the home folder, not
// in whatever folder Quillmere was started from.
void choose_start_folder(vessa::AppHandle& app, vessa::FileDialog& dialog) {
    std::string folder;
    if (auto tray = app.try_state<vessa::tray_base::TrayBaseState>()) {
        folder = tray->settings->with([](const vessa::tray_base::PersistedSettings& s) {
            const auto found = s.extra.find(setting_keys::kOutDir);
            return found != s.extra.end() && found->second.is_string()
                       ? found->second.get<std::string>()
                       : std::string();
        });
    }
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        const auto home = app.known_folder(vessa::KnownFolder::Home);
        folder = home ? home->string() : std::string();
    }
    dialog.set_start_folder(folder);
}

}  // namespace

nlohmann::json dialog_pick_pdfs(vessa::AppHandle& app) {
    nlohmann::json paths = nlohmann::json::array();
    // Without a dialog service nothing can be chosen: the same answer as a cancelled dialog.
    if (auto dialog = app.service_as<vessa::FileDialog>("dialog")) {
        choose_start_folder(app, *dialog);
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
    choose_start_folder(app, *dialog);
    auto folder = dialog->pick_folder(title.value_or(kDefaultFolderTitle));
    if (!folder) {
        return nullptr;
    }
    return to_utf8_lossy(*folder);
}

}  // namespace quillmere
