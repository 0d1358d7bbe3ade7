#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// How paths are written: POSIX ("/" only) or Windows ("\" and "/" separators, optional
// extended-length prefix "\\?\").
enum class PathStyle { posix, windows };

// The style of the platform this program was built for.
PathStyle native_path_style();

// The path without a leading extended-length prefix "\\?\" (unchanged without one).
std::string strip_extended_length_prefix(std::string_view path);

// The path with every "\" turned into "/".
std::string with_forward_slashes(std::string_view path);

// The script path relative to the root when it begins with the root (compared component by
// component), else the whole script path.
std::string script_relative_to_root(std::string_view script, std::string_view root,
                                    PathStyle style);

// What the host is launched with: the script argument, the working folder and NODE_PATH.
// Windows style strips the extended-length prefix and writes the argument and NODE_PATH
// with "/" separators.
struct HostLaunchPaths {
    std::string script_argument;
    std::string root;
    std::string node_path;
};
HostLaunchPaths host_launch_paths(std::string_view script, std::string_view root, PathStyle style);

// The first `dir/name` that is an executable regular file, trying the directories of a PATH
// value in order. Empty and relative entries are skipped, so what runs never depends on the
// current folder.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value);

// The Node.js runtime installed with the program, `root/node/bin/node`, when it is an executable
// regular file. Packages carry their own runtime there, beside the PDF host; a development build
// has none and looks for node along PATH.
std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root);

}  // namespace quillmere
