#include "host/host_path_links.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "host/leftovers.h"
#include "util/text.h"
#include "vessa/file_system.h"
#include "vessa/path_text.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotCarry = "Could not pass names that are not UTF-8 to the PDF host: ";

// The mode an output that exists gets back once replaced, or why it is not replaced: a file the
// user may not write is refused, as the host refuses it. Nothing when there is no such file.
Result<std::optional<fs::perms>> existing_output(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(vessa::path_from_utf8(path), ec);
    if (ec || !fs::is_regular_file(status)) {
        return std::optional<fs::perms>();
    }
    if (!vessa::is_writable_file(path)) {
        return Err{"Could not write " + path + ": permission denied."};
    }
    return std::optional<fs::perms>(status.permissions());
}

std::pair<std::string, std::string> split_last(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

HostPathLinks::HostPathLinks(std::optional<fs::path> temp_base)
    : temp_base_(std::move(temp_base)) {}

HostPathLinks::~HostPathLinks() {
    if (folder_) {
        leftovers::forget_links_folder(*folder_);
        std::error_code ec;
        fs::remove_all(*folder_, ec);  // removes the links, never what they point to
    }
}

bool HostPathLinks::needs_link(std::string_view path) {
    return !is_valid_utf8(path);
}

Result<std::monostate> HostPathLinks::prepare() {
    if (folder_) {
        return std::monostate{};
    }
    if (!prepare_error_.empty()) {
        return Err{prepare_error_};
    }
    std::error_code ec;
    const fs::path base = temp_base_ ? *temp_base_ : fs::temp_directory_path(ec);
    if (ec) {
        prepare_error_ = kCannotCarry + os_error_text(ec.value());
        return Err{prepare_error_};
    }
    if (!is_valid_utf8(vessa::path_to_utf8(base))) {
        prepare_error_ = kCannotCarry + std::string("the temporary folder ") +
                         to_utf8_lossy(vessa::path_to_utf8(base)) + " is not UTF-8 either";
        return Err{prepare_error_};
    }
    // Folders that runs ended by a signal left behind go first.
    leftovers::remove_stale_links_folders(vessa::path_to_utf8(base));
    auto made =
        vessa::make_private_folder(vessa::path_to_utf8(base), leftovers::links_folder_prefix());
    if (!made) {
        prepare_error_ = kCannotCarry + made.error();
        return Err{prepare_error_};
    }
    folder_ = made.value();
    leftovers::note_links_folder(*folder_);
    return std::monostate{};
}

Result<std::string> HostPathLinks::link_to(const std::string& target, const std::string& name) {
    if (auto ready = prepare(); !ready) {
        return Err{ready.error()};
    }
    const std::string link = join(*folder_, name);
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) {
        return Err{kCannotCarry + os_error_text(ec.value())};
    }
    replaced_.emplace_back(link, target);
    return link;
}

Result<std::string> HostPathLinks::input(const std::string& path) {
    if (!needs_link(path)) {
        return path;
    }
    // A relative target would be read against the link's own folder.
    std::error_code ec;
    const fs::path absolute = fs::absolute(vessa::path_from_utf8(path), ec);
    return link_to(ec ? path : vessa::path_to_utf8(absolute), std::to_string(++next_) + ".pdf");
}

Result<HostPathLinks::Output> HostPathLinks::output(const std::string& path,
                                                    const std::string& source) {
    if (!needs_link(path)) {
        return Output{path, path, ""};
    }
    std::error_code ec;
    if (fs::equivalent(path, source, ec) && !ec) {
        return Err{"Could not write " + path + ": it is the PDF being converted."};
    }
    // The host checks the file it is told to write, which is the staged one: the real output is
    // checked here, before the PDF is read.
    if (auto existing = existing_output(path); !existing) {
        return Err{existing.error()};
    }
    const auto [folder, name] = split_last(path);
    std::string host_folder = folder;
    if (needs_link(folder)) {
        const auto known = std::find_if(replaced_.begin(), replaced_.end(),
                                        [&](const auto& pair) { return pair.second == folder; });
        if (known != replaced_.end()) {
            host_folder = known->first;
        } else {
            auto link = link_to(folder, "folder-" + std::to_string(++next_));
            if (!link) {
                return Err{link.error()};
            }
            host_folder = std::move(link).value();
        }
    }
    const std::string staged_name = leftovers::temporary_file_name();
    Output output{path, join(host_folder, staged_name), join(folder, staged_name)};
    replaced_.emplace_back(output.host_path, path);
    return output;
}

Result<std::monostate> HostPathLinks::place(const Output& output) {
    if (output.staged.empty()) {
        return std::monostate{};
    }
    std::error_code ec;
    // Checked again, as the host does before its own rename: the file may have changed while the
    // PDF was read. A replaced file keeps its permissions, so a private text stays private.
    auto existing = existing_output(output.path);
    if (!existing) {
        fs::remove(vessa::path_from_utf8(output.staged), ec);
        return Err{existing.error()};
    }
    if (existing.value()) {
        fs::permissions(vessa::path_from_utf8(output.staged), *existing.value(),
                        fs::perm_options::replace, ec);
    }
    if (!ec) {
        fs::rename(vessa::path_from_utf8(output.staged), vessa::path_from_utf8(output.path), ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(output.staged, ignored);
        return Err{"Could not write " + output.path + ": " + os_error_text(ec.value()) + "."};
    }
    return std::monostate{};
}

std::string HostPathLinks::restore(std::string text) const {
    // Longest first, so that no path is replaced inside a longer one that begins with it.
    std::vector<std::pair<std::string, std::string>> pairs = replaced_;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [given, real] : pairs) {
        replace_all(text, given, real);
    }
    return text;
}

}  // namespace quillmere
