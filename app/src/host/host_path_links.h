#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace quillmere {

// Carries file paths that are not UTF-8 to the PDF host. File names on Linux are bytes, but the
// host protocol is JSON text, which cannot hold them; such a path reaches the host as another
// path to the same file: a symbolic link with a UTF-8 name in a private folder (mode 0700, in the
// temporary folder, "quillmere-links-<pid>-XXXXXX"), made on first need and removed with this
// object, links and all; those of runs that ended without removing theirs are removed then. A path
// that is UTF-8 is handed on unchanged and costs nothing. Used by one thread at a time.
class HostPathLinks {
  public:
    // The private folder goes into `temp_base`; unset: the system's temporary folder.
    explicit HostPathLinks(std::optional<std::filesystem::path> temp_base = std::nullopt);
    ~HostPathLinks();
    HostPathLinks(const HostPathLinks&) = delete;
    HostPathLinks& operator=(const HostPathLinks&) = delete;

    // True when `path` cannot reach the host as it is.
    static bool needs_link(std::string_view path);

    // Makes the private folder now (once), so that a caller can fail before any work when paths
    // cannot be carried. Fails with "Could not pass names that are not UTF-8 to the PDF host: {}".
    Result<std::monostate> prepare();

    // The path the host is given for the file `path` (made absolute first when it is not a
    // text path).
    Result<std::string> input(const std::string& path);

    // An output file `path` the host is to write. When that path is not UTF-8, the host writes a
    // private UTF-8 name in the same folder (through a link to the folder when the folder's own
    // path is not UTF-8 either), which place() then renames to `path`.
    struct Output {
        std::string path;       // where the file belongs
        std::string host_path;  // what the host is told to write
        std::string staged;     // where the host's file lands; empty when it is `path` itself
    };
    // `source` is the file being converted: an output that is that very file is refused as the
    // host refuses it, "Could not write {}: it is the PDF being converted.", and so is one the
    // user may not write, "Could not write {}: permission denied.".
    Result<Output> output(const std::string& path, const std::string& source);

    // Puts the file the host wrote into place, with the permissions of the file it replaces.
    // Fails with "Could not write {}: {}." (the path, the reason), after removing the staged
    // file; a file that has become read-only meanwhile is not replaced.
    Result<std::monostate> place(const Output& output);

    // `text` (a host message or a path the host reported) with every path this object handed to
    // the host replaced by the real path it stands for.
    std::string restore(std::string text) const;

  private:
    Result<std::string> link_to(const std::string& target, const std::string& name);

    std::optional<std::filesystem::path> temp_base_;
    std::optional<std::string> folder_;  // the private folder, once made
    std::string prepare_error_;          // why it could not be made, once tried
    // (path given to the host, real path) pairs, in the order they were made.
    std::vector<std::pair<std::string, std::string>> replaced_;
    unsigned next_ = 0;
};

}  // namespace quillmere
