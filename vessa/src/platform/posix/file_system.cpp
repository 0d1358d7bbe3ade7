#include "vessa/file_system.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "vessa/process.h"

namespace vessa {

// Uses stat, so symbolic links are followed. Failures return the errno text.
Result<FileKind> file_kind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Err{os_error_text(errno)};
    }
    return S_ISREG(st.st_mode) ? FileKind::regular
                               : (S_ISDIR(st.st_mode) ? FileKind::folder : FileKind::other);
}

std::optional<std::string> canonical_path(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is copied and then freed. Any
    // failure, including a missing path, gives nullopt.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

Result<std::vector<std::string>> folder_entries(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return Err{os_error_text(errno)};
    }
    std::vector<std::string> names;
    for (;;) {
        // errno is cleared so that the end of the directory (null with errno 0) can be told apart
        // from a read error.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return Err{os_error_text(errno)};
            }
            return names;
        }
        const std::string name = entry->d_name;
        // "." and ".." are skipped. The other names keep the order readdir gives.
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Device plus inode identifies the same file even when it is reached by different paths or links.
std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

bool is_writable_file(const std::string& path) {
    // For root, access reports write permission whatever the mode bits are, so any write bit in
    // the mode decides instead.
    if (::geteuid() == 0) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
    }
    return ::access(path.c_str(), W_OK) == 0;
}

Result<std::string> make_private_folder(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent;
    if (!pattern.ends_with('/')) {
        pattern += '/';
    }
    // mkdtemp replaces the six X's and creates the folder with mode 0700, e.g. "/tmp" and "app-"
    // give "/tmp/app-" plus six random characters.
    pattern += prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Err{os_error_text(errno)};
    }
    return pattern;
}

}  // namespace vessa
