#include "app/open_files.h"

#include <set>

#include "commands/pdf_commands.h"
#include "util/text.h"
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

namespace {

// Why `path` (named `operand`) gave no PDF, as one sentence; `error` is the collect answer's.
std::string not_added_sentence(const std::string& operand, const std::filesystem::path& path,
                               const std::string& error) {
    const std::string file_name = std::filesystem::path(operand).filename().string();
    const std::string name = escape_controls(file_name.empty() ? operand : file_name);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return name + " does not exist";
    }
    if (status.type() == std::filesystem::file_type::regular) {
        return name + " is not a PDF";
    }
    return error.empty() ? name + " could not be read" : error;
}

}  // namespace

std::vector<std::string> pdfs_to_open(const std::vector<std::string>& operands,
                                      const std::filesystem::path& working_folder,
                                      std::vector<std::string>* not_added) {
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
            // Missing, unreadable or not a PDF: nothing to queue, and the window says why.
            if (not_added != nullptr) {
                const auto error = found.find("error");
                not_added->push_back(not_added_sentence(
                    operand, path,
                    error != found.end() && error->is_string() ? error->get<std::string>() : ""));
            }
            continue;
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
    std::vector<std::string> not_added;
    const auto files = pdfs_to_open(operands, working_folder, &not_added);
    if (!files.empty() || !not_added.empty()) {
        nlohmann::json payload = {{"files", files}};
        if (!not_added.empty()) {
            payload["notAdded"] = not_added;
        }
        app.emit_event_or_hold(kOpenFilesEvent, payload);
    }
    // Asked for by name: shown even when the program starts minimised.
    vessa::tray_base::show_main_window(app);
}

}  // namespace quillmere
