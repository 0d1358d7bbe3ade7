#include "host/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quillmere {

namespace {

constexpr std::string_view kExtendedLengthPrefix = "\\\\?\\";

bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The components of a path: a leading separator gives a root component "/", repeated
// separators and "." after the first component are ignored.
std::vector<std::string_view> components(std::string_view path, PathStyle style) {
    std::vector<std::string_view> out;
    if (!path.empty() && is_separator(path.front(), style)) {
        out.emplace_back("/");
    }
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i], style)) {
            ++i;
        }
        std::size_t start = i;
        while (i < path.size() && !is_separator(path[i], style)) {
            ++i;
        }
        std::string_view part = path.substr(start, i - start);
        if (!part.empty() && !(part == "." && !out.empty())) {
            out.push_back(part);
        }
    }
    return out;
}

std::string joined(std::string_view folder, std::string_view name, PathStyle style) {
    std::string out(folder);
    if (!out.empty() && !is_separator(out.back(), style)) {
        out.push_back(style == PathStyle::windows ? '\\' : '/');
    }
    out.append(name);
    return out;
}

}  // namespace

PathStyle native_path_style() {
    return std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows
                                                              : PathStyle::posix;
}

std::string strip_extended_length_prefix(std::string_view path) {
    if (path.substr(0, kExtendedLengthPrefix.size()) == kExtendedLengthPrefix) {
        path.remove_prefix(kExtendedLengthPrefix.size());
    }
    return std::string(path);
}

std::string with_forward_slashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::string script_relative_to_root(std::string_view script, std::string_view root,
                                    PathStyle style) {
    auto script_parts = components(script, style);
    auto root_parts = components(root, style);
    if (root_parts.size() > script_parts.size()) {
        return std::string(script);
    }
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        if (root_parts[i] != script_parts[i]) {
            return std::string(script);
        }
    }
    std::string out;
    for (std::size_t i = root_parts.size(); i < script_parts.size(); ++i) {
        if (!out.empty()) {
            out.push_back('/');
        }
        out.append(script_parts[i]);
    }
    return out;
}

HostLaunchPaths host_launch_paths(std::string_view script, std::string_view root, PathStyle style) {
    if (style == PathStyle::posix) {
        return {script_relative_to_root(script, root, style), std::string(root),
                joined(root, "node_modules", style)};
    }
    std::string bare_script = strip_extended_length_prefix(script);
    std::string bare_root = strip_extended_length_prefix(root);
    return {with_forward_slashes(script_relative_to_root(bare_script, bare_root, style)), bare_root,
            with_forward_slashes(joined(bare_root, "node_modules", style))};
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) {
            end = path_value.size();
        }
        std::string_view dir = path_value.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') {
            continue;
        }
        std::string candidate = joined(dir, name, PathStyle::posix);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return std::filesystem::path(candidate);
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root) {
    if (root.empty()) {
        return std::nullopt;
    }
    return find_program_on_path("node", (root / "node" / "bin").string());
}

}  // namespace quillmere
