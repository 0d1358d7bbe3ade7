// File-system queries on UTF-8 paths on Windows, through the wide-character calls.
#include "vessa/file_system.h"

#include <windows.h>

#include <random>

#include "vessa/path_text.h"
#include "win32_text.h"

namespace vessa {
namespace {

// GetFinalPathNameByHandleW starts a local answer with the first prefix and a network share answer
// with the second; canonical_path strips them from short answers.
constexpr std::wstring_view kExtendedLengthPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

Result<FileKind> file_kind(const std::string& path) {
    // Opened rather than asked for its attributes, so that a link is followed to its target.
    win32::UniqueHandle file(::CreateFileW(
        win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return Err{win32::error_text(::GetLastError())};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        return Err{win32::error_text(::GetLastError())};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileKind::folder;
    }
    // A handle that is neither a folder nor a disk file, such as a pipe or a console device, is
    // reported as other.
    return ::GetFileType(file.get()) == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
}

std::optional<std::string> canonical_path(const std::string& path) {
    win32::UniqueHandle file(::CreateFileW(
        win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // The call returns the length without its terminating null when the buffer is big enough,
        // and the size it needs, null included, when it is not. For example, a 300-character name
        // first answers 301, the buffer grows to 302, and the second call answers 300.
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), name.data(),
                                                    static_cast<DWORD>(name.size()), 0);
        if (n == 0) {
            return std::nullopt;
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n + 1);
    }
    // The system answers with the extended-length prefix; it stays only where it is needed.
    if (name.size() < MAX_PATH) {
        // The UNC prefix is tested first because it also begins with the shorter prefix. So
        // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
        if (name.starts_with(kExtendedUncPrefix)) {
            name = L"\\\\" + name.substr(kExtendedUncPrefix.size());
        } else if (name.starts_with(kExtendedLengthPrefix)) {
            name = name.substr(kExtendedLengthPrefix.size());
        }
    }
    return win32::narrow(name);
}

Result<std::vector<std::string>> folder_entries(const std::string& folder) {
    std::wstring pattern = win32::widen(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return Err{win32::error_text(::GetLastError())};
    }
    std::vector<std::string> names;
    DWORD err = 0;
    do {
        const std::wstring_view name = entry.cFileName;
        // The search also lists the folder itself and its parent, as . and ..; both are dropped.
        if (name != L"." && name != L"..") {
            names.push_back(win32::narrow(name));
        }
    } while (::FindNextFileW(find, &entry));
    // FindNextFileW fails both at the end of the listing and on a real error. The code is read
    // before FindClose can overwrite it, and only ERROR_NO_MORE_FILES means the list is complete.
    err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) {
        return Err{win32::error_text(err)};
    }
    return names;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    win32::UniqueHandle file(::CreateFileW(
        win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    // The volume serial number and the 64-bit file index, joined from its two 32-bit halves,
    // together name one file whichever of its paths was opened.
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool is_writable_file(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::widen(path).c_str());
    // Only the read-only attribute is checked, not the access list, and a path that cannot be
    // queried counts as not writable.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool is_executable_file(const std::string& path) {
    const auto kind = file_kind(path);
    // There is no execute bit here, so every regular file counts as executable once file_kind has
    // followed any link.
    return kind && kind.value() == FileKind::regular;
}

Result<std::string> make_private_folder(const std::string& parent, const std::string& prefix) {
    // A folder in the user's own temporary folder inherits an access list that admits only the
    // user (and the system); a random name that is taken is tried again.
    std::random_device random;
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Six picks from 36 characters give about 2.2 billion names. A name that is already taken is
    // drawn again, and 100 clashes in a row end with the already-exists error.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) {
            // sizeof counts the string's terminating null, hence the minus one: the index falls in
            // 0 to 35.
            name += kLetters[random() % (sizeof kLetters - 1)];
        }
        std::string path = parent;
        if (!path.empty() && !is_path_separator(path.back(), PathStyle::windows)) {
            path += '\\';
        }
        path += name;
        // CreateDirectoryW fails rather than reuse a folder that exists, which makes the chosen
        // name belong to this call. The null security attributes mean the folder gets its
        // inherited access list.
        if (::CreateDirectoryW(win32::widen(path).c_str(), nullptr)) {
            return path;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return Err{win32::error_text(::GetLastError())};
        }
    }
    return Err{win32::error_text(ERROR_ALREADY_EXISTS)};
}

}  // namespace vessa
