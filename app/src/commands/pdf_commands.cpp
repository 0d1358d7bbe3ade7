#include "commands/pdf_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "app_runtime.h"
#include "util/text.h"

namespace quillmere {
namespace {

using nlohmann::json;

json failure(std::string message) {
    return json{{"ok", false}, {"error", std::move(message)}};
}

// The absolute path with links resolved, or `path` itself when that cannot be had.
std::string canonical_or_self(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return to_utf8_lossy(path);
    }
    std::string result = to_utf8_lossy(resolved);
    std::free(resolved);
    return result;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

json collect_folder(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        return failure(os_error_text(errno));
    }
    std::vector<std::string> files;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return failure(os_error_text(errno));
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = join(folder, name);
        if (!is_regular_file(path) || !is_valid_utf8(name) || !ends_with_ascii_ci(name, ".pdf")) {
            continue;
        }
        files.push_back(canonical_or_self(path));
    }
    std::sort(files.begin(), files.end());  // std::string compares bytes: "B.pdf" < "a.PDF"
    return json{{"ok", true}, {"files", files}};
}

}  // namespace

json pdf_collect(const std::string& input_path) {
    struct stat st {};
    if (::stat(input_path.c_str(), &st) != 0) {
        return failure(os_error_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return collect_folder(input_path);
    }
    if (S_ISREG(st.st_mode)) {
        if (!ends_with_ascii_ci(input_path, ".pdf")) {
            return failure("Not a PDF: " + input_path);
        }
        return json{{"ok", true}, {"files", json::array({canonical_or_self(input_path)})}};
    }
    return failure("Not a file or directory: " + input_path);
}

json pdf_preview(AppRuntime& runtime, const std::string& pdf_path) {
    // Ahead of a running batch, which lets it in between two of its files.
    PriorityHostLock lock(*runtime.host);
    auto reply = runtime.host->host.preview(pdf_path);
    if (!reply) {
        return failure(reply.error());
    }
    return std::move(reply).value();
}

}  // namespace quillmere
