#include "app/open_files.h"

#include <nlohmann/json.hpp>
#include <set>

#include "commands/app_settings.h"
#include "commands/pdf_commands.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace quillmere {

std::vector<std::string> launch_operands(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!options_done && word == "--") {
            options_done = true;
        } else if (options_done || word.empty() || word.front() != '-') {
            operands.push_back(word);
        }
    }
    return operands;
}

std::vector<std::string> pdfs_to_open(const std::vector<std::string>& operands,
                                      const std::filesystem::path& working_folder) {
    return open_files_payload(operands, working_folder, false)
        .at("files")
        .get<std::vector<std::string>>();
}

nlohmann::json open_files_payload(const std::vector<std::string>& operands,
                                  const std::filesystem::path& working_folder, bool subfolders) {
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json folders = nlohmann::json::array();
    nlohmann::json skipped = nlohmann::json::array();
    std::set<std::string> seen;
    for (const auto& operand : operands) {
        if (operand.empty()) {
            continue;
        }
        const std::filesystem::path named(operand);
        const std::filesystem::path path =
            named.is_absolute() || working_folder.empty() ? named : working_folder / named;
        const nlohmann::json found = pdf_collect(path.string(), subfolders);
        if (!found.value("ok", false)) {
            continue;  // missing, unreadable or not a PDF: nothing to queue
        }
        const nlohmann::json& list = found.at("files");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& text = list[i].get_ref<const std::string&>();
            if (seen.insert(text).second) {
                files.push_back(text);
                if (subfolders) {
                    folders.push_back(found.at("subfolders")[i]);
                }
            }
        }
        if (const auto left = found.find("skipped"); left != found.end()) {
            skipped.insert(skipped.end(), left->begin(), left->end());
        }
    }
    nlohmann::json payload{{"files", std::move(files)}};
    if (subfolders) {
        payload["subfolders"] = std::move(folders);
    }
    if (!skipped.empty()) {
        payload["skipped"] = std::move(skipped);
    }
    return payload;
}

void open_from_command_line(vessa::AppHandle& app, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder) {
    const auto operands = launch_operands(args);
    if (operands.empty()) {
        return;
    }
    bool subfolders = false;
    if (auto tray = app.try_state<vessa::tray_base::TrayBaseState>()) {
        subfolders = saved_include_subfolders(*tray);
    }
    const nlohmann::json payload = open_files_payload(operands, working_folder, subfolders);
    if (!payload.at("files").empty() || payload.contains("skipped")) {
        app.emit_event_or_hold(kOpenFilesEvent, payload);
    }
    // Asked for by name: shown even when the program starts minimised.
    vessa::tray_base::show_main_window(app);
}

}  // namespace quillmere
