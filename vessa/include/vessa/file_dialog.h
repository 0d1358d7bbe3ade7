#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/service.h"

namespace vessa {

// A name filter of a file dialog: `name` ("PDF") admits the files whose extension is one of
// `extensions` (without the dot: "pdf").
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The file-dialog service, registered as "dialog": choosers that belong to no window. Each
// operation shows its dialog and returns when the user has closed it; it must be called on the
// event-loop thread, which keeps serving other events meanwhile.
class FileDialog : public Service {
  public:
    std::string_view name() const override { return "dialog"; }

    // Lets the user choose one or more existing files. Returns their local paths in the order the
    // dialog gives them; empty when the dialog was cancelled or nothing local was chosen.
    virtual std::vector<std::string> pick_files(const std::string& title,
                                                const std::vector<FileFilter>& filters) = 0;

    // Lets the user choose one folder. Returns its local path; nothing when the dialog was
    // cancelled or the choice is not a local folder.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;

    // The folder the next dialogs open in (empty: the platform's choice). A backend that cannot
    // choose ignores it.
    virtual void set_start_folder(const std::string& /*folder*/) {}
};

// The file dialogs of the platform backend linked into the program.
std::shared_ptr<FileDialog> make_file_dialog();

}  // namespace vessa
