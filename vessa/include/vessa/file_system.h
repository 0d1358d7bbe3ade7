#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vessa/result.h"

namespace vessa {

// File-system queries on paths carried as text: the file system's own bytes on POSIX, UTF-8 on
// Windows. Failures carry the system's error text.

// What a path names, following symbolic links.
enum class FileKind { regular, folder, other };
Result<FileKind> file_kind(const std::string& path);

// The absolute path with every link and "." or ".." resolved, or nothing when it cannot be had.
// On Windows without the extended-length prefix "\\?\" where the path does not need it.
std::optional<std::string> canonical_path(const std::string& path);

// The names in a folder, without "." and "..", in the order the system gives them.
Result<std::vector<std::string>> folder_entries(const std::string& folder);

// True when `path` is a regular file this user may run (following links). On Windows, where
// running is a matter of the name, any regular file.
bool is_executable_file(const std::string& path);

// Which file a path names, links followed: its device and its number there (on Windows the
// volume serial number and the file index). Two paths name one file, under whatever names, links
// or letter case, exactly when their identities are equal. Nothing when the path names nothing
// or cannot be examined.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::string& path);

// True when this user may replace what the file at `path` holds (following links). A user who may
// write any file (root) counts a file without any write permission bit as read-only all the same;
// on Windows a file is writable unless it is marked read-only. False when it cannot be examined.
bool is_writable_file(const std::string& path);

// A new folder only this user may use, named `prefix` and six random characters, in `parent`.
Result<std::string> make_private_folder(const std::string& parent, const std::string& prefix);

}  // namespace vessa
