#include "commands/pdf_commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app_runtime.h"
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

// A PDF found: the path through the input, and its canonical form when that can be had.
struct Found {
    std::string path;
    std::optional<std::string> canonical;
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
        found.push_back({path, canonical_path(path)});
    }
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

// Errors name `input_path` as given.
Result<std::vector<Found>> find_pdfs(const std::string& input_path) {
    const auto kind = vessa::file_kind(input_path);
    if (!kind) {
        return Err{read_failure(input_path, kind.error(), false)};
    }
    if (kind.value() == vessa::FileKind::folder) {
        auto found = find_in_folder(input_path);
        if (!found) {
            return Err{read_failure(input_path, found.error(), true)};
        }
        return found;
    }
    if (kind.value() == vessa::FileKind::regular) {
        if (!ends_with_ascii_ci(input_path, ".pdf")) {
            return Err{"Not a PDF: " + input_path};
        }
        return std::vector<Found>{{input_path, canonical_path(input_path)}};
    }
    return Err{"Not a file or directory: " + input_path};
}

void sort_by_bytes(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end());  // std::string compares bytes: "B.pdf" < "a.PDF"
}

}  // namespace

Result<std::vector<std::string>> list_pdfs(const std::string& input_path) {
    auto found = find_pdfs(input_path);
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

CollectedText collect_as_text(const std::string& input_path) {
    auto found = find_pdfs(input_path);
    if (!found) {
        return {failure(to_utf8_lossy(found.error())), {}};
    }
    std::vector<std::string> files;
    std::vector<std::string> left_out;
    for (const Found& pdf : found.value()) {
        // A path with U+FFFD in place of its bytes would name nothing; the page gets a path
        // that works or none.
        if (pdf.canonical && is_valid_utf8(*pdf.canonical)) {
            files.push_back(*pdf.canonical);
        } else if (is_valid_utf8(pdf.path)) {
            files.push_back(pdf.path);
        } else {
            left_out.push_back(pdf.canonical.value_or(pdf.path));
        }
    }
    sort_by_bytes(files);
    sort_by_bytes(left_out);
    json answer{{"ok", true}, {"files", files}};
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

json pdf_collect(const std::string& input_path) {
    return collect_as_text(input_path).answer;
}

json pdf_preview(AppRuntime& runtime, const std::string& pdf_path) {
    return pdf_preview(runtime, pdf_path, std::nullopt);
}

json pdf_preview(AppRuntime& runtime, const std::string& pdf_path,
                 const std::optional<std::string>& ocr_languages, const SecretString* password) {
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
