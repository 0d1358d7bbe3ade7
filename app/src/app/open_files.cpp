/*
 * Turns the words of a launch command line into the payload of the "pdf:open" event.
 * launch_operands drops the program name and the options. open_files_payload resolves each operand
 * against the working folder, asks pdf_collect for its PDFs, keeps each path once in first-seen
 * order, and gathers the skipped and not-added sentences. pdfs_to_open returns the same files as a
 * plain list, without subfolders. open_from_command_line reads the saved subfolder setting, emits
 * the event only when there is something to report, and shows the main window either way.
 */
#include "app/open_files.h"

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "commands/app_settings.h"
#include "commands/pdf_commands.h"
#include "util/text.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace quillmere {

std::vector<std::string> launch_operands(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    bool options_done = false;
    // Starts at 1 to skip the program name. For example, {prog, "-v", "a.pdf", "--", "-b.pdf"}
    // gives {"a.pdf", "-b.pdf"}; a lone "-" counts as an option, and a second "--" becomes an
    // operand.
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
    // An operand that ends in a separator has an empty file name, so the whole operand names it
    // instead.
    const std::string file_name = std::filesystem::path(operand).filename().string();
    const std::string name = escape_controls(file_name.empty() ? operand : file_name);
    // The error_code overload keeps status from throwing, and a path that cannot be examined falls
    // through to the last case.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return name + " does not exist";
    }
    if (status.type() == std::filesystem::file_type::regular) {
        return name + " is not a PDF";
    }
    // A folder or other item that pdf_collect refused: its own error text, or a general sentence
    // when it gave none.
    return error.empty() ? name + " could not be read" : error;
}

}  // namespace

std::vector<std::string> pdfs_to_open(const std::vector<std::string>& operands,
                                      const std::filesystem::path& working_folder,
                                      std::vector<std::string>* not_added) {
    // Subfolders are off here, so a folder gives only the PDFs directly in it.
    const nlohmann::json payload = open_files_payload(operands, working_folder, false);
    if (not_added != nullptr) {
        *not_added = payload.value("notAdded", std::vector<std::string>{});
    }
    return payload.at("files").get<std::vector<std::string>>();
}

nlohmann::json open_files_payload(const std::vector<std::string>& operands,
                                  const std::filesystem::path& working_folder, bool subfolders) {
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json folders = nlohmann::json::array();
    nlohmann::json skipped = nlohmann::json::array();
    nlohmann::json not_added = nlohmann::json::array();
    // Deduplicates by exact path text across all operands: a PDF reached twice, named once and
    // once through its folder, stays where it was first found.
    std::set<std::string> seen;
    for (const auto& operand : operands) {
        if (operand.empty()) {
            continue;
        }
        const std::filesystem::path named(operand);
        // A relative operand is joined to the working folder; with an empty working folder it
        // stays relative to the process's current folder.
        const std::filesystem::path path =
            named.is_absolute() || working_folder.empty() ? named : working_folder / named;
        const nlohmann::json found = pdf_collect(path.string(), subfolders);
        if (!found.value("ok", false)) {
            // Missing, unreadable or not a PDF: nothing to queue, and the window says why.
            const auto error = found.find("error");
            not_added.push_back(not_added_sentence(
                operand, path,
                error != found.end() && error->is_string() ? error->get<std::string>() : ""));
            continue;
        }
        const nlohmann::json& list = found.at("files");
        for (std::size_t i = 0; i < list.size(); ++i) {
            // get_ref throws if an entry is not a string, and entry_point's catch-free path would
            // let that escape to the caller.
            const std::string& text = list[i].get_ref<const std::string&>();
            if (seen.insert(text).second) {
                files.push_back(text);
                // The subfolder at index i belongs to list[i] and is pushed only when that file is
                // new, so "files" and "subfolders" stay the same length.
                if (subfolders) {
                    folders.push_back(found.at("subfolders")[i]);
                }
            }
        }
        // Skipped sentences are appended in operand order, with no deduplication.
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
    if (!not_added.empty()) {
        payload["notAdded"] = std::move(not_added);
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
    // With nothing to queue or report, no event is sent, but the window is still shown below.
    if (!payload.at("files").empty() || payload.contains("skipped") ||
        payload.contains("notAdded")) {
        app.emit_event_or_hold(kOpenFilesEvent, payload);
    }
    // Asked for by name: shown even when the program starts minimised.
    vessa::tray_base::show_main_window(app);
}

}  // namespace quillmere
