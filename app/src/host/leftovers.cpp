/*
 * Builds and parses the owner-tagged names of temporary files and links folders, and removes those
 * whose owner process no longer runs. Two process-wide lists, one of output folders and one of
 * links folders, record what this process is using, and one mutex guards both. OutputFolderInUse
 * adds its folder when built and takes it out when destroyed; note_links_folder and
 * forget_links_folder do the same for links folders. remove_on_the_way_out walks both lists under
 * that same lock, while the startup sweeps spare this process and every owner that still runs.
 */
#include "host/leftovers.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "vessa/file_system.h"
#include "vessa/path_text.h"
#include "vessa/process.h"

namespace quillmere::leftovers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryLead = ".quillmere-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::string_view kLinksLead = "quillmere-links-";

std::mutex in_use_mutex;
// Built on first call; every read or change of either list is made while in_use_mutex is held.
std::vector<std::string>& output_folders() {
    static std::vector<std::string> folders;
    return folders;
}
std::vector<std::string>& links_folders() {
    static std::vector<std::string> folders;
    return folders;
}

// The process id that `text` starts with, followed by "-"; `rest` gets what follows the "-".
std::optional<vessa::ProcessId> leading_pid(std::string_view text, std::string_view& rest) {
    vessa::ProcessId pid = 0;
    // from_chars reads only decimal digits, so "4242-0a1b2c3d" gives pid 4242 with `end` on the
    // "-".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Refused: no digits, zero or negative, digits running to the end of the text, or anything but
    // "-" after them.
    if (error != std::errc() || end == text.data() || pid <= 0 ||
        end == text.data() + text.size() || *end != '-') {
        return std::nullopt;
    }
    // The + 1 skips the "-": in the example above `rest` becomes "0a1b2c3d".
    rest = text.substr(static_cast<std::size_t>(end - text.data()) + 1);
    return pid;
}

// Empty text counts as hex, so callers check the length first.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string join(const std::string& folder, const std::string& name) {
    return vessa::path_to_utf8(vessa::path_from_utf8(folder) / vessa::path_from_utf8(name));
}

// Removes the temporary files in `folder` whose owner is this process (with `own`) or no longer
// runs.
void remove_temporaries(const std::string& folder, bool own) {
    const auto entries = vessa::folder_entries(folder);
    if (!entries) {
        return;
    }
    const vessa::ProcessId self = vessa::current_process_id();
    for (const std::string& name : entries.value()) {
        const auto owner = temporary_file_owner(name);
        // With `own` false, only files of other owners that have stopped go; with `own` true, this
        // process's own files go as well. A file whose owner is another running process is never
        // removed.
        if (owner &&
            ((own && *owner == self) || (*owner != self && !vessa::process_is_running(*owner)))) {
            std::error_code ignored;
            fs::remove(vessa::path_from_utf8(join(folder, name)), ignored);
        }
    }
}

}  // namespace

std::optional<vessa::ProcessId> temporary_file_owner(std::string_view name) {
    if (!name.starts_with(kTemporaryLead) || !name.ends_with(kTemporaryEnd)) {
        return std::nullopt;
    }
    // ".quillmere-4242-0a1b2c3d.tmp" is cut down to "4242-0a1b2c3d" here.
    name.remove_prefix(kTemporaryLead.size());
    name.remove_suffix(kTemporaryEnd.size());
    std::string_view hex;
    const auto pid = leading_pid(name, hex);
    // Exactly eight digits, and lowercase only: "0A1B2C3D" is not a temporary name.
    if (!pid || hex.size() != 8 || !is_lower_hex(hex)) {
        return std::nullopt;
    }
    return pid;
}

std::optional<vessa::ProcessId> links_folder_owner(std::string_view name) {
    if (!name.starts_with(kLinksLead)) {
        return std::nullopt;
    }
    std::string_view random;
    const auto pid = leading_pid(name.substr(kLinksLead.size()), random);
    // Only the length of the random part is checked, not which characters it holds.
    if (!pid || random.size() != 6) {
        return std::nullopt;
    }
    return pid;
}

std::string temporary_file_name() {
    std::random_device random;
    constexpr char kDigits[] = "0123456789abcdef";
    std::string name =
        std::string(kTemporaryLead) + std::to_string(vessa::current_process_id()) + "-";
    for (int i = 0; i < 8; ++i) {
        name += kDigits[random() % 16];
    }
    return name + std::string(kTemporaryEnd);
}

std::string links_folder_prefix() {
    return std::string(kLinksLead) + std::to_string(vessa::current_process_id()) + "-";
}

void remove_stale_temporaries(const std::string& folder) {
    remove_temporaries(folder, false);
}

void remove_stale_links_folders(const std::string& temp_base) {
    const auto entries = vessa::folder_entries(temp_base);
    if (!entries) {
        return;
    }
    for (const std::string& name : entries.value()) {
        const auto owner = links_folder_owner(name);
        // Folders of this process and of owners that still run are left alone.
        if (owner && *owner != vessa::current_process_id() && !vessa::process_is_running(*owner)) {
            // Links only: removing them never touches what they point to.
            std::error_code ignored;
            fs::remove_all(vessa::path_from_utf8(join(temp_base, name)), ignored);
        }
    }
}

OutputFolderInUse::OutputFolderInUse(std::string folder) : folder_(std::move(folder)) {
    std::lock_guard lock(in_use_mutex);
    output_folders().push_back(folder_);
}

OutputFolderInUse::~OutputFolderInUse() {
    std::lock_guard lock(in_use_mutex);
    auto& folders = output_folders();
    // Only the first equal entry is removed, so two objects for the same folder keep it listed
    // until both are gone.
    if (const auto it = std::find(folders.begin(), folders.end(), folder_); it != folders.end()) {
        folders.erase(it);
    }
}

void note_links_folder(const std::string& folder) {
    std::lock_guard lock(in_use_mutex);
    links_folders().push_back(folder);
}

void forget_links_folder(const std::string& folder) {
    std::lock_guard lock(in_use_mutex);
    auto& folders = links_folders();
    if (const auto it = std::find(folders.begin(), folders.end(), folder); it != folders.end()) {
        folders.erase(it);
    }
}

void remove_on_the_way_out() {
    // The lock is held for the whole sweep, so registering or forgetting a folder waits until it
    // ends.
    std::lock_guard lock(in_use_mutex);
    for (const std::string& folder : output_folders()) {
        remove_temporaries(folder, true);
    }
    for (const std::string& folder : links_folders()) {
        std::error_code ignored;
        fs::remove_all(vessa::path_from_utf8(folder), ignored);
    }
}

}  // namespace quillmere::leftovers
