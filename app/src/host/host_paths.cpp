#include "host/host_paths.h"

#include <vector>

#include "vessa/file_system.h"

namespace quillmere {

namespace {

// Stripped only when it opens the path; the marker found anywhere else is kept as it is.
constexpr std::string_view kExtendedLengthPrefix = "\\\\?\\";

// Only ASCII letters are folded, so ".EXE" equals ".exe"; any other byte, including those of
// UTF-8, must match exactly.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view suffix) {
    if (text.size() != suffix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

bool is_separator(char c, PathStyle style) {
    return vessa::is_path_separator(c, style);
}

// The components of a path: a leading separator gives a root component "/", repeated
// separators and "." after the first component are ignored.
std::vector<std::string_view> components(std::string_view path, PathStyle style) {
    std::vector<std::string_view> out;
    // For example, "/a//./b" gives "/", "a", "b", and "./a" keeps its leading "." because nothing
    // is in `out` yet; ".." is always kept.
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
    // A separator is added only after a non-empty folder that does not already end in one: an
    // empty folder gives the bare name, and "C:\" gets no second backslash.
    if (!out.empty() && !is_separator(out.back(), style)) {
        out.push_back(style == PathStyle::windows ? '\\' : '/');
    }
    out.append(name);
    return out;
}

}  // namespace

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
    // A root with more components than the script, or any component that differs, cannot contain
    // it, so the script comes back unchanged. Components are compared byte for byte, so on Windows
    // a difference in letter case counts as a mismatch.
    if (root_parts.size() > script_parts.size()) {
        return std::string(script);
    }
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        if (root_parts[i] != script_parts[i]) {
            return std::string(script);
        }
    }
    // The remaining components are joined with "/" in either style. Script "/opt/q/host/main.js"
    // with root "/opt/q/" gives "host/main.js"; a script equal to the root gives "".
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
    // The root keeps its backslashes; only the relative script and the node_modules path are
    // rewritten with forward slashes.
    return {with_forward_slashes(script_relative_to_root(bare_script, bare_root, style)), bare_root,
            with_forward_slashes(joined(bare_root, "node_modules", style))};
}

std::vector<std::string> path_entries(std::string_view path_value, PathStyle style) {
    const char separator = style == PathStyle::windows ? ';' : ':';
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= means a trailing separator, or an empty value, still yields a last empty entry,
    // which the absolute test then drops.
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(separator, start);
        if (end == std::string_view::npos) {
            end = path_value.size();
        }
        std::string_view dir = path_value.substr(start, end - start);
        start = end + 1;
        if (style == PathStyle::windows && dir.size() >= 2 && dir.front() == '"' &&
            dir.back() == '"') {
            dir = dir.substr(1, dir.size() - 2);  // a quoted entry, as the command shell allows
        }
        // Empty and relative entries are skipped, so the current folder is never searched. On
        // Windows "C:\bin" and a path opening with two separators count as absolute; "C:bin" and
        // "\bin" do not.
        const bool absolute =
            style == PathStyle::posix
                ? !dir.empty() && dir.front() == '/'
                : (dir.size() >= 3 && dir[1] == ':' && is_separator(dir[2], style)) ||
                      (dir.size() >= 2 && is_separator(dir[0], style) &&
                       is_separator(dir[1], style));
        if (absolute) {
            out.emplace_back(dir);
        }
    }
    return out;
}

std::vector<std::string> program_file_names(std::string_view name, PathStyle style,
                                            std::string_view pathext) {
    if (style == PathStyle::posix) {
        return {std::string(name)};
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    // Names follow PATHEXT's order and keep its case: "node" with ".COM;.EXE;.BAT" gives
    // "node.COM" then "node.EXE". A PATHEXT with neither extension yields no names, so the lookup
    // finds nothing.
    while (start <= pathext.size()) {
        std::size_t end = pathext.find(';', start);
        if (end == std::string_view::npos) {
            end = pathext.size();
        }
        const std::string_view ext = pathext.substr(start, end - start);
        start = end + 1;
        // Only programs proper: a batch file would run through the command interpreter, which
        // reads its arguments by other rules than the program does.
        if (equals_ascii_case_insensitive(ext, ".exe") ||
            equals_ascii_case_insensitive(ext, ".com")) {
            out.push_back(std::string(name) + std::string(ext));
        }
    }
    return out;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value,
                                                          PathStyle style,
                                                          std::string_view pathext) {
    // Folder order outranks extension order: every name is tried in the first entry before the
    // next entry is looked at.
    for (const std::string& dir : path_entries(path_value, style)) {
        for (const std::string& file : program_file_names(name, style, pathext)) {
            const std::string candidate = joined(dir, file, style);
            if (vessa::is_executable_file(candidate)) {
                return vessa::path_from_utf8(candidate);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root,
                                                       PathStyle style) {
    if (root.empty()) {
        return std::nullopt;
    }
    // On Windows the program is node.exe at the root itself; elsewhere it is node/bin/node below
    // the root.
    const std::filesystem::path candidate =
        style == PathStyle::windows ? root / "node.exe" : root / "node" / "bin" / "node";
    if (!vessa::is_executable_file(vessa::path_to_utf8(candidate))) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace quillmere
