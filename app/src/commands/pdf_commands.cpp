#include "commands/pdf_commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app_runtime.h"
#include "commands/layout_setting.h"
#include "commands/ocr_settings.h"
#include "host/host_path_links.h"
#include "util/text.h"
#include "vessa/file_system.h"
#include "vessa/path_text.h"

namespace quillmere {
namespace {

using nlohmann::json;

json failure(std::string message) {
    return json{{"ok", false}, {"error", std::move(message)}};
}

// A PDF found: the path through the input, its canonical form when that can be had, and the
// folders between the folder searched and the PDF ("" at the top).
struct Found {
    std::string path;
    std::optional<std::string> canonical;
    std::string subfolder;
};

using vessa::canonical_path;

bool is_regular_file(const std::string& path) {
    const auto kind = vessa::file_kind(path);
    return kind && kind.value() == vessa::FileKind::regular;
}

std::string join(const std::string& folder, const std::string& name) {
    const vessa::PathStyle style = vessa::native_path_style();
    if (!folder.empty() && vessa::is_path_separator(folder.back(), style)) {
        return folder + name;
    }
    return folder + (style == vessa::PathStyle::windows ? "\\" : "/") + name;
}

Result<std::vector<Found>> find_in_folder(const std::string& folder) {
    auto names = vessa::folder_entries(folder);
    if (!names) {
        return Err{names.error()};
    }
    std::vector<Found> found;
    for (const std::string& name : names.value()) {
        const std::string path = join(folder, name);
        if (!ends_with_ascii_ci(name, ".pdf") || !is_regular_file(path)) {
            continue;
        }
        found.push_back({path, canonical_path(path), {}});
    }
    return found;
}

// Why `folder` could not be listed, in words; `fallback` where the system gives no code.
std::string listing_reason(const std::string& folder, const std::string& fallback) {
    std::error_code ec;
    [[maybe_unused]] const std::filesystem::directory_iterator listed(vessa::path_from_utf8(folder),
                                                                      ec);
    return ec ? reason_in_words(ec) : fallback;
}

// True when `path` lies inside the folder `folder` (both paths through the same top folder).
bool is_inside(const std::string& path, const std::string& folder) {
    const vessa::PathStyle style = vessa::native_path_style();
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return vessa::is_path_separator(folder.back(), style) ||
           vessa::is_path_separator(path[folder.size()], style);
}

// The PDFs of `top` and of every folder below it, depth first in name order. Hidden folders are
// not entered; a folder reached a second time (through a link) and a folder that cannot be
// listed are skipped, each with a sentence in `skipped`. Only `top` itself failing to list fails
// the search.
Result<std::vector<Found>> find_in_tree(const std::string& top, std::vector<std::string>& skipped) {
    struct Pending {
        std::string path;
        std::string subfolder;
    };
    // Every folder searched so far, by identity, with the path it was searched under: a folder
    // is searched once, whichever links lead to it, so a link loop ends at its link.
    std::map<vessa::FileIdentity, std::string> searched;
    std::vector<Found> found;
    std::vector<Pending> stack{{top, {}}};
    const std::optional<std::string> top_real = canonical_path(top);
    bool at_top = true;
    while (!stack.empty()) {
        const Pending folder = std::move(stack.back());
        stack.pop_back();
        if (const auto identity = vessa::file_identity(folder.path)) {
            const auto [first, fresh] = searched.emplace(*identity, folder.path);
            if (!fresh) {
                skipped.push_back(
                    is_inside(folder.path, first->second)
                        ? "Skipped the folder " + folder.path + ": it leads back to " +
                              first->second + ", which holds it (a symbolic-link loop)."
                        : "Skipped the folder " + folder.path + ": it is the folder " +
                              first->second + ", searched once.");
                continue;
            }
        }
        // A link below `top` to a folder that holds `top` would search beyond it, and round.
        if (!at_top && top_real) {
            const auto real = canonical_path(folder.path);
            if (real && is_inside(*top_real, *real)) {
                skipped.push_back("Skipped the folder " + folder.path + ": it leads back to " +
                                  *real + ", which holds it (a symbolic-link loop).");
                continue;
            }
        }
        auto names = vessa::folder_entries(folder.path);
        if (!names) {
            if (at_top) {
                return Err{names.error()};
            }
            skipped.push_back("Skipped the folder " + folder.path + ": " +
                              listing_reason(folder.path, names.error()) + ".");
            continue;
        }
        at_top = false;
        std::vector<std::string> sorted = std::move(names).value();
        std::sort(sorted.begin(), sorted.end());
        std::vector<Pending> below;
        for (const std::string& name : sorted) {
            const std::string path = join(folder.path, name);
            const auto kind = vessa::file_kind(path);
            if (!kind) {
                continue;
            }
            if (kind.value() == vessa::FileKind::regular) {
                if (ends_with_ascii_ci(name, ".pdf")) {
                    found.push_back({path, canonical_path(path), folder.subfolder});
                }
            } else if (kind.value() == vessa::FileKind::folder && name.front() != '.') {
                // Hidden folders are left out.
                below.push_back(
                    {path, folder.subfolder.empty() ? name : folder.subfolder + "/" + name});
            }
        }
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
    // A PDF reached by two ways is listed once: where it lies itself when that is one of them,
    // else under the first path in byte order.
    const auto through_link = [](const Found& pdf) {
        return !pdf.canonical || *pdf.canonical != pdf.path;
    };
    std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        return std::pair(through_link(a), a.path) < std::pair(through_link(b), b.path);
    });
    std::set<std::string> seen;
    std::erase_if(found, [&seen](const Found& pdf) {
        return !seen.insert(pdf.canonical.value_or(pdf.path)).second;
    });
    return found;
}

}  // namespace

std::string read_failure(const std::string& input_path, const std::string& fallback, bool listing) {
    if (input_path.empty()) {
        return "Could not read a file or folder: no path was given.";
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = vessa::path_from_utf8(input_path);
    if (listing) {
        [[maybe_unused]] const fs::directory_iterator listed(path, ec);
    } else {
        const fs::file_status status = fs::status(path, ec);
        if (!ec && !fs::exists(status)) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        }
    }
    return "Could not read " + input_path + ": " + (ec ? reason_in_words(ec) : fallback) + ".";
}

namespace {

// Errors name `input_path` as given. With `subfolders`, the folders below a folder too, and
// `skipped` tells of those left out.
Result<std::vector<Found>> find_pdfs(const std::string& input_path, bool subfolders,
                                     std::vector<std::string>& skipped) {
    const auto kind = vessa::file_kind(input_path);
    if (!kind) {
        return Err{read_failure(input_path, kind.error(), false)};
    }
    if (kind.value() == vessa::FileKind::folder) {
        auto found = subfolders ? find_in_tree(input_path, skipped) : find_in_folder(input_path);
        if (!found) {
            return Err{read_failure(input_path, found.error(), true)};
        }
        return found;
    }
    if (kind.value() == vessa::FileKind::regular) {
        if (!ends_with_ascii_ci(input_path, ".pdf")) {
            return Err{"Not a PDF: " + input_path};
        }
        return std::vector<Found>{{input_path, canonical_path(input_path), {}}};
    }
    return Err{"Not a file or directory: " + input_path};
}

void sort_by_bytes(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end());  // std::string compares bytes: "B.pdf" < "a.PDF"
}

}  // namespace

Result<std::vector<std::string>> list_pdfs(const std::string& input_path) {
    std::vector<std::string> skipped;
    auto found = find_pdfs(input_path, false, skipped);
    if (!found) {
        return Err{found.error()};
    }
    std::vector<std::string> files;
    for (const Found& pdf : found.value()) {
        files.push_back(pdf.canonical.value_or(pdf.path));
    }
    sort_by_bytes(files);
    return files;
}

Result<FoundPdfs> find_pdfs_in_tree(const std::string& input_path, bool subfolders) {
    FoundPdfs result;
    auto found = find_pdfs(input_path, subfolders, result.skipped);
    if (!found) {
        return Err{found.error()};
    }
    for (const Found& pdf : found.value()) {
        result.files.push_back({pdf.canonical.value_or(pdf.path), pdf.subfolder});
    }
    std::sort(result.files.begin(), result.files.end(),
              [](const FoundPdf& a, const FoundPdf& b) { return a.path < b.path; });
    return result;
}

CollectedText collect_as_text(const std::string& input_path, bool subfolders) {
    std::vector<std::string> skipped;
    auto found = find_pdfs(input_path, subfolders, skipped);
    if (!found) {
        return {failure(to_utf8_lossy(found.error())), {}};
    }
    std::vector<std::pair<std::string, std::string>> files;  // path, subfolder
    std::vector<std::string> left_out;
    for (const Found& pdf : found.value()) {
        // A path with U+FFFD in place of its bytes would name nothing; the page gets a path
        // that works or none (and a subfolder that is the folder's own name or none).
        if (!is_valid_utf8(pdf.subfolder)) {
            left_out.push_back(pdf.canonical.value_or(pdf.path));
        } else if (pdf.canonical && is_valid_utf8(*pdf.canonical)) {
            files.emplace_back(*pdf.canonical, pdf.subfolder);
        } else if (is_valid_utf8(pdf.path)) {
            files.emplace_back(pdf.path, pdf.subfolder);
        } else {
            left_out.push_back(pdf.canonical.value_or(pdf.path));
        }
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    sort_by_bytes(left_out);
    json paths = json::array();
    json folders = json::array();
    for (const auto& [path, subfolder] : files) {
        paths.push_back(path);
        folders.push_back(subfolder);
    }
    json answer{{"ok", true}, {"files", std::move(paths)}};
    if (subfolders) {
        answer["subfolders"] = std::move(folders);
    }
    if (!skipped.empty()) {
        json sentences = json::array();
        for (const std::string& sentence : skipped) {
            sentences.push_back(escape_controls(sentence));
        }
        answer["skipped"] = std::move(sentences);
    }
    if (!left_out.empty()) {
        // Named for the person reading them, as the command line names them.
        json names = json::array();
        for (const std::string& path : left_out) {
            names.push_back(escape_controls(path));
        }
        answer["leftOut"] = std::move(names);
    }
    return {std::move(answer), std::move(left_out)};
}

json pdf_collect(const std::string& input_path, bool subfolders) {
    return collect_as_text(input_path, subfolders).answer;
}

json pdf_preview(AppRuntime& runtime, const std::string& pdf_path) {
    return pdf_preview(runtime, pdf_path, std::nullopt);
}

json pdf_preview(AppRuntime& runtime, const std::string& pdf_path,
                 const std::optional<std::string>& ocr_languages, const SecretString* password,
                 bool layout) {
    HostPathLinks links;
    auto carried = links.input(pdf_path);
    if (!carried) {
        return failure(carried.error());
    }
    Result<json> reply = Err{""};
    {
        // Ahead of a running batch, which lets it in between two of its files.
        PriorityHostLock lock(*runtime.host);
        // With progress lines, a long PDF is waited for as long as its pages keep coming; the
        // page counts along the way are not shown.
        json message{{"op", "preview"}, {"pdfPath", carried.value()}, {"progress", true}};
        if (ocr_languages) {
            message = with_ocr(std::move(message), *ocr_languages);
        }
        if (layout) {
            message = with_layout(std::move(message));
        }
        const RequestControl control;
        reply = password ? runtime.host->host.request_with_password(message, *password, control)
                         : runtime.host->host.request(message, control);
    }
    if (!reply) {
        return failure(links.restore(reply.error()));
    }
    json value = std::move(reply).value();
    if (value.is_object()) {
        if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
            *error = links.restore(error->get<std::string>());
        }
    }
    return value;
}

}  // namespace quillmere
