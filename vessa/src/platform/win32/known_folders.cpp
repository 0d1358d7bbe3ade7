/*
 * Asks the shell for the user's roaming application-data folder, or the Documents folder for any
 * other KnownFolder value, and returns nothing when the lookup fails.
 */
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "vessa/known_folders.h"

namespace vessa {

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    const KNOWNFOLDERID& id =
        folder == KnownFolder::roaming_app_data ? FOLDERID_RoamingAppData : FOLDERID_Documents;
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(result) && path != nullptr) {
        out = std::filesystem::path(path);
    }
    ::CoTaskMemFree(path);
    return out;
}

}  // namespace vessa
