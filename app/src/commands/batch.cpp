#include "commands/batch.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app_runtime.h"
#include "host/host_path_links.h"
#include "util/text.h"

namespace quillmere {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kNoFiles = "No PDF files selected.";
constexpr const char* kCancelled = "Cancelled.";
constexpr const char* kConvertFailed = "Convert failed";
constexpr const char* kDefaultFolderName = "Quillmere";

json failure(std::string message) {
    return json{{"ok", false}, {"error", std::move(message)}};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The white-space character that starts at `text[at]`: its length, or 0 for anything else
// (bytes that are not UTF-8 included).
std::size_t white_space_at(std::string_view text, std::size_t at) {
    const std::size_t length = vessa::utf8_sequence_length(text, at);
    return length != 0 && is_white_space(vessa::decode_utf8(text, at, length)) ? length : 0;
}

// The stem part of a text file name, or nothing when the path has no usable stem.
std::optional<std::string> usable_stem(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A name that is not UTF-8 keeps its bytes: "caf\xE9.pdf" gives "caf\xE9.txt".
    if (name.empty() || name == "." || name == ".." || name == "/") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(name);
    }
    return std::string(name.substr(0, dot));
}

// File names handed out in one batch.
class ClaimedNames {
  public:
    // `stem` + ".txt" when free, else the first free "stem (k).txt" from k = 2.
    std::string claim(const std::string& stem) {
        std::string name = stem + ".txt";
        for (int k = 2; !claimed_.insert(name).second; ++k) {
            name = stem + " (" + std::to_string(k) + ").txt";
        }
        return name;
    }

  private:
    std::set<std::string> claimed_;
};

json member_or_null(const json& reply, const char* key) {
    if (!reply.is_object()) {
        return nullptr;
    }
    const auto it = reply.find(key);
    return it == reply.end() ? json(nullptr) : *it;
}

// The folder the page or the user asked for, else the saved one, else <documents>/Quillmere;
// made absolute, because the host resolves relative paths against its own working folder.
Result<fs::path> choose_output_folder(const std::optional<std::string>& out_dir,
                                      BatchEnvironment& env) {
    fs::path folder;
    std::string wanted = out_dir ? trim_white_space(*out_dir) : std::string();
    if (wanted.empty()) {
        const json saved = env.saved_out_dir();
        if (saved.is_string()) {
            wanted = trim_white_space(saved.get_ref<const std::string&>());
        }
    }
    if (!wanted.empty()) {
        folder = wanted;
    } else {
        auto documents = env.documents_folder();
        if (!documents) {
            return Err{"Could not resolve Documents folder: " + documents.error()};
        }
        folder = documents.value() / kDefaultFolderName;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    return ec ? folder : absolute;
}

// The path the host is given: absolute, for the same reason as the output folder.
std::string host_pdf_path(const std::string& pdf_path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(pdf_path, ec);
    return ec || pdf_path.empty() ? pdf_path : absolute.string();
}

// One file's convert request, under the host lock. A path that JSON text cannot hold reaches the
// host through `links`; the reply and the messages name the real paths again, and a file the
// host wrote under a private name is moved into place.
Result<json> convert_one(AppRuntime& runtime, HostPathLinks& links, const std::string& pdf_path,
                         const std::string& out_path) {
    const std::string source = host_pdf_path(pdf_path);
    auto input = links.input(source);
    if (!input) {
        return Err{input.error()};
    }
    auto output = links.output(out_path, source);
    if (!output) {
        return Err{output.error()};
    }
    Result<json> reply = Err{""};
    {
        std::lock_guard lock(runtime.host->lock);
        reply = runtime.host->host.convert(input.value(), output.value().host_path);
    }
    if (!reply) {
        return Err{links.restore(reply.error())};
    }
    json value = std::move(reply).value();
    if (!value.is_object()) {
        return value;
    }
    const auto written = value.find("outPath");
    const bool elsewhere =
        written != value.end() && written->is_string() && *written != output.value().host_path;
    if (value.value("ok", json()) == true && !elsewhere) {
        if (auto placed = links.place(output.value()); !placed) {
            return Err{placed.error()};
        }
    }
    for (const char* key : {"outPath", "error"}) {
        if (const auto member = value.find(key); member != value.end() && member->is_string()) {
            *member = links.restore(member->get<std::string>());
        }
    }
    return value;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_at(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (white_space_at(text, start) != end - start) {
            break;
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string text_file_name(std::string_view pdf_path) {
    return usable_stem(pdf_path).value_or("output") + ".txt";
}

json pdf_cancel(AppRuntime& runtime) {
    runtime.cancel->store(true);
    return json{{"ok", true}};
}

json run_batch(AppRuntime& runtime, const std::vector<std::string>& files,
               const std::optional<std::string>& out_dir, BatchEnvironment& env) {
    if (files.empty()) {
        return failure(kNoFiles);
    }
    runtime.cancel->store(false);

    auto chosen = choose_output_folder(out_dir, env);
    if (!chosen) {
        return failure(chosen.error());
    }
    const fs::path folder = std::move(chosen).value();
    // Paths the host cannot be given as they are must be carried, or the batch fails here.
    HostPathLinks links;
    const bool needs_links = HostPathLinks::needs_link(folder.string()) ||
                             std::any_of(files.begin(), files.end(), [](const std::string& file) {
                                 return HostPathLinks::needs_link(host_pdf_path(file));
                             });
    if (needs_links) {
        if (auto ready = links.prepare(); !ready) {
            return failure(ready.error());
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return failure("Could not create output folder: " + os_error_text(ec.value()));
    }
    // The folder as the file system names it; pages and settings see it as text. The settings
    // file is JSON text: a folder whose name is not UTF-8 is not remembered rather than
    // remembered as some other path.
    const std::string folder_text = folder.string();
    if (is_valid_utf8(folder_text)) {
        env.remember_out_dir(folder_text);
    } else {
        env.out_dir_not_remembered(folder_text);
    }

    const std::size_t total = files.size();
    json results = json::array();
    bool cancelled = false;
    bool any_converted = false;
    ClaimedNames names;
    for (std::size_t index = 0; index < total; ++index) {
        const std::string& pdf_path = files[index];
        if (runtime.cancel->load()) {
            results.push_back({{"ok", false}, {"pdfPath", pdf_path}, {"error", kCancelled}});
            env.progress({{"status", "cancelled"},
                          {"index", index},
                          {"total", total},
                          {"pdfPath", pdf_path}});
            cancelled = true;
            break;
        }

        const std::string name = names.claim(usable_stem(pdf_path).value_or("output"));
        const std::string out_path = (folder / name).string();
        env.progress({{"status", "running"},
                      {"index", index},
                      {"total", total},
                      {"pdfPath", pdf_path},
                      {"outPath", out_path}});

        Result<json> reply = convert_one(runtime, links, pdf_path, out_path);

        if (reply && reply.value().is_object() && reply.value().value("ok", json()) == true) {
            const json& value = reply.value();
            const json written = member_or_null(value, "outPath");
            const json pages = member_or_null(value, "pages");
            const json bytes = member_or_null(value, "bytes");
            const std::string result_out =
                written.is_string() ? written.get<std::string>() : out_path;
            results.push_back({{"ok", true},
                               {"pdfPath", pdf_path},
                               {"outPath", result_out},
                               {"pages", pages},
                               {"bytes", bytes}});
            env.progress({{"status", "done"},
                          {"index", index},
                          {"total", total},
                          {"pdfPath", pdf_path},
                          {"outPath", result_out},
                          {"pages", pages},
                          {"bytes", bytes}});
            any_converted = true;
            continue;
        }

        std::string message;
        if (!reply) {
            message = reply.error();
        } else {
            const json error = member_or_null(reply.value(), "error");
            message = error.is_string() ? error.get<std::string>() : kConvertFailed;
        }
        results.push_back(
            {{"ok", false}, {"pdfPath", pdf_path}, {"outPath", out_path}, {"error", message}});
        env.progress({{"status", "error"},
                      {"index", index},
                      {"total", total},
                      {"pdfPath", pdf_path},
                      {"outPath", out_path},
                      {"error", message}});
    }
    if (!cancelled) {
        // A cancel that arrived during the last file counts too.
        cancelled = runtime.cancel->load();
    }

    const bool open_when_done = env.saved_open_when_done() == true;
    if (open_when_done && any_converted) {
        env.open_folder(folder_text);
    }
    return json{
        {"ok", true}, {"outDir", folder_text}, {"results", results}, {"cancelled", cancelled}};
}

}  // namespace quillmere
