#include "app/open_files.h"

#include <nlohmann/json.hpp>
#include <set>

#include "commands/pdf_commands.h"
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
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const auto& operand : operands) {
        if (operand.empty()) {
            continue;
        }
        const std::filesystem::path named(operand);
        const std::filesystem::path path =
            named.is_absolute() || working_folder.empty() ? named : working_folder / named;
        const nlohmann::json found = pdf_collect(path.string());
        if (!found.value("ok", false)) {
            continue;  // missing, unreadable or not a PDF: nothing to queue
        }
        for (const auto& file : found.at("files")) {
            const std::string& text = file.get_ref<const std::string&>();
            if (seen.insert(text).second) {
                files.push_back(text);
            }
        }
    }
    return files;
}

void open_from_command_line(vessa::AppHandle& app, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder) {
    const auto operands = launch_operands(args);
    if (operands.empty()) {
        return;
    }
    const auto files = pdfs_to_open(operands, working_folder);
    if (!files.empty()) {
        app.emit_event_or_hold(kOpenFilesEvent, {{"files", files}});
    }
    // Asked for by name: shown even when the program starts minimised.
    vessa::tray_base::show_main_window(app);
}

}  // namespace quillmere
