#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/path_text.h"

namespace quillmere {

using vessa::native_path_style;
using vessa::PathStyle;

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

// The folders of a PATH value in order (":" separated on POSIX, ";" on Windows, where an entry
// may be quoted). Empty and relative entries are left out, so that what runs never depends on the
// current folder.
std::vector<std::string> path_entries(std::string_view path_value, PathStyle style);

// The file names a program is looked up by: the name itself on POSIX; on Windows the name with
// each extension of PATHEXT in order, programs (".EXE", ".COM") only.
std::vector<std::string> program_file_names(std::string_view name, PathStyle style,
                                            std::string_view pathext);

// The first `dir/file` that is an executable regular file, trying the folders of a PATH value
// in order and, in each, the file names above.
std::optional<std::filesystem::path> find_program_on_path(
    std::string_view name, std::string_view path_value, PathStyle style = native_path_style(),
    std::string_view pathext = ".COM;.EXE;.BAT;.CMD");

// The Node.js runtime installed with the program, when it is an executable regular file:
// `root/node/bin/node` in a POSIX install, `root\node.exe` on Windows (the install folder, which
// holds the executable and the PDF host). Packages carry their own runtime there; a development
// build has none and looks for node along PATH.
std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root,
                                                       PathStyle style = native_path_style());

}  // namespace quillmere
