#include "commands/shell_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/text.h"
#include "vessa/opener.h"

namespace quillmere {
namespace {

constexpr const char* kNoOpener = "no opener service is registered";

}  // namespace

Result<nlohmann::json> shell_show_item(vessa::AppHandle& app, const std::string& file_path) {
    if (file_path.empty()) {
        return nlohmann::json(nullptr);
    }
    // The entry itself, not what a link points at: a link can be shown even when dangling.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        // Said in the window: a Reveal that shows nothing would look broken.
        const std::string name = std::filesystem::path(file_path).filename().string();
        return Err{escape_controls(name.empty() ? file_path : name) + " is no longer there."};
    }
    auto opener = app.service_as<vessa::Opener>("opener");
    if (!opener) {
        return Err{kNoOpener};
    }
    auto shown = opener->reveal_item(file_path);
    if (!shown) {
        return Err{to_utf8_lossy(shown.error())};
    }
    return nlohmann::json(nullptr);
}

nlohmann::json shell_open_path(vessa::AppHandle& app, const std::string& target_path) {
    if (target_path.empty()) {
        return {{"ok", false}};
    }
    auto opener = app.service_as<vessa::Opener>("opener");
    if (!opener) {
        return {{"ok", false}, {"error", kNoOpener}};
    }
    auto opened = opener->open_path(target_path);
    if (!opened) {
        return {{"ok", false}, {"error", to_utf8_lossy(opened.error())}};
    }
    return {{"ok", true}, {"error", nullptr}};
}

}  // namespace quillmere
