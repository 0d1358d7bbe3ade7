#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vessa/app_handle.h"

namespace quillmere {

// The event that hands PDFs named on a command line to the page: {"files": [path, ...]}, with
// "subfolders" (one per file, see pdf_collect) when subfolders are searched, "skipped" (the
// sentences on folders left out) when there are some, and "notAdded": [sentence, ...] when some
// named items gave nothing ("notes.txt is not a PDF").
inline constexpr const char* kOpenFilesEvent = "pdf:open";

// The words of a window's command line (`args`, the program name first) that name files or
// folders: every word but the options ("-…"); after "--", every word.
std::vector<std::string> launch_operands(const std::vector<std::string>& args);

// The PDFs that `operands` name, for the queue, each taken relative to `working_folder`: a PDF
// file gives its canonical path, a folder the PDFs in it (as pdf_collect lists them), anything
// else nothing. In the order named, each path once. For each item that gives nothing (missing,
// not a PDF, unreadable), `not_added` (when given) gets one sentence naming it and why.
std::vector<std::string> pdfs_to_open(const std::vector<std::string>& operands,
                                      const std::filesystem::path& working_folder,
                                      std::vector<std::string>* not_added = nullptr);

// pdfs_to_open as the event's payload; with `subfolders`, folders are searched with the folders
// below them, as pdf_collect does then.
nlohmann::json open_files_payload(const std::vector<std::string>& operands,
                                  const std::filesystem::path& working_folder, bool subfolders);

// Puts the PDFs named on a launch's command line (`args`, run in `working_folder`) in the
// window's queue and shows the window; folders are searched with their subfolders when the
// "includeSubfolders" setting says so. The event waits for the page when it is still loading.
// Reads the file system: not on the event-loop thread.
void open_from_command_line(vessa::AppHandle& app, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder);

}  // namespace quillmere
