// The file dialogs on Windows: the shell's common item dialog (IFileOpenDialog).
#include "vessa/file_dialog.h"

#include <shobjidl.h>
#include <windows.h>

#include "platform/win32/win32_text.h"
#include "win32/com_handler.h"

namespace vessa::win32 {
namespace {

// Keeps no state: each pick creates a fresh dialog through open, shows it with no owner window and
// reads paths back through path_of.
class Win32FileDialog final : public FileDialog {
  public:
    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    std::vector<std::string> pick_files(const std::string& title,
                                        const std::vector<FileFilter>& filters) override {
        std::vector<std::string> chosen;
        // An empty vector means either that the dialog could not be created or that the user
        // cancelled; callers cannot tell the two apart.
        auto dialog = open(title, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
        if (!dialog) {
            return chosen;
        }
        // Each filter as "PDF" with "*.pdf;*.PDF"-style patterns; the texts outlive Show.
        std::vector<std::wstring> names;
        std::vector<std::wstring> patterns;
        for (const auto& filter : filters) {
            std::wstring pattern;
            for (const auto& extension : filter.extensions) {
                // Extensions {"pdf", "PDF"} give "*.pdf;*.PDF", and a filter with no extensions
                // matches everything ("*.*").
                pattern += (pattern.empty() ? L"*." : L";*.") + widen(extension);
            }
            names.push_back(widen(filter.name));
            patterns.push_back(pattern.empty() ? L"*.*" : pattern);
        }
        // Built only after names and patterns are complete, because the specs hold raw pointers
        // into those strings and growing the vectors could move them.
        std::vector<COMDLG_FILTERSPEC> file_types;
        for (std::size_t i = 0; i < names.size(); ++i) {
            file_types.push_back({names[i].c_str(), patterns[i].c_str()});
        }
        if (!file_types.empty()) {
            dialog->SetFileTypes(static_cast<UINT>(file_types.size()), file_types.data());
            // The index is one-based, so 1 selects the first filter.
            dialog->SetFileTypeIndex(1);
        }
        if (FAILED(dialog->Show(nullptr))) {
            return chosen;  // cancelled, or the dialog could not be shown
        }
        ComRef<IShellItemArray> items;
        DWORD count = 0;
        if (FAILED(dialog->GetResults(items.put())) || !items || FAILED(items->GetCount(&count))) {
            return chosen;
        }
        for (DWORD i = 0; i < count; ++i) {
            ComRef<IShellItem> item;
            // Items that cannot be read, or that have no file-system path, are skipped; the rest
            // are still returned.
            if (SUCCEEDED(items->GetItemAt(i, item.put())) && item) {
                if (auto path = path_of(item.get())) {
                    chosen.push_back(*path);
                }
            }
        }
        return chosen;
    }

    std::optional<std::string> pick_folder(const std::string& title) override {
        // FOS_PICKFOLDERS makes the open dialog choose folders. A failure and a cancel both give
        // nullopt.
        auto dialog = open(title, FOS_PICKFOLDERS | FOS_PATHMUSTEXIST);
        if (!dialog || FAILED(dialog->Show(nullptr))) {
            return std::nullopt;
        }
        ComRef<IShellItem> item;
        if (FAILED(dialog->GetResult(item.put())) || !item) {
            return std::nullopt;
        }
        return path_of(item.get());
    }

  private:
    // CoCreateInstance needs COM on the calling thread, and this class does not initialise it.
    // Without COM an empty ComRef is returned.
    static ComRef<IFileOpenDialog> open(const std::string& title, FILEOPENDIALOGOPTIONS extra) {
        ComRef<IFileOpenDialog> dialog;
        if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put())))) {
            return {};
        }
        FILEOPENDIALOGOPTIONS options = 0;
        // The dialog's existing options are kept and extended. If GetOptions fails, options stays
        // 0 and only the flags set here apply.
        dialog->GetOptions(&options);
        // Local files only: a choice that is not a file-system path counts as nothing chosen.
        dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
        dialog->SetTitle(widen(title).c_str());
        return dialog;
    }

    // SIGDN_FILESYSPATH fails for items that have no file-system path. take_co_string frees the
    // returned string once it is converted.
    static std::optional<std::string> path_of(IShellItem* item) {
        LPWSTR path = nullptr;
        if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
            return std::nullopt;
        }
        return narrow(take_co_string(path));
    }
};

}  // namespace
}  // namespace vessa::win32

namespace vessa {

// Each call makes a new, independent dialog service.
std::shared_ptr<FileDialog> make_file_dialog() {
    return std::make_shared<win32::Win32FileDialog>();
}

}  // namespace vessa
