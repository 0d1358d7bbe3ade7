#include "commands/batch.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "app_runtime.h"
#include "commands/layout_setting.h"
#include "commands/ocr_settings.h"
#include "host/host_path_links.h"
#include "host/leftovers.h"
#include "util/text.h"
#include "vessa/file_system.h"
#include "vessa/path_text.h"

namespace quillmere {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kNoFiles = "No PDF files selected.";
constexpr const char* kCancelled = "Cancelled.";
// How the host's answer for a PDF that needs more memory than it may take begins.
constexpr std::string_view kNeedsMoreMemory = "This PDF needs more memory than Quillmere allows: ";
constexpr const char* kConvertFailed = "Convert failed";
constexpr const char* kDefaultFolderName = "Quillmere";
constexpr const char* kAlreadyThere = "A text file of this name is already there.";
// The host's codes for a locked PDF: no password given, or the one given is not right.
constexpr const char* kPasswordNeeded = "password-needed";
constexpr const char* kPasswordWrong = "password-wrong";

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
std::optional<std::string> usable_stem(std::string_view path, vessa::PathStyle style) {
    const std::string_view name = vessa::path_file_name(path, style);
    // A name that is not UTF-8 keeps its bytes: "caf\xE9.pdf" gives "caf\xE9.txt".
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(name);
    }
    return std::string(name.substr(0, dot));
}

// The longest file name the file systems take: 255 bytes on POSIX, 255 UTF-16 units on Windows.
constexpr std::size_t kLongestName = 255;

// The length of a file name in the units its file system counts.
std::size_t name_length(std::string_view name) {
    if (vessa::native_path_style() != vessa::PathStyle::windows) {
        return name.size();
    }
    std::size_t units = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = std::max<std::size_t>(1, vessa::utf8_sequence_length(name, at));
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

// `stem` + `ending`, the stem shortened by whole characters when the name would be too long (a
// numbered name of a long stem); a byte that is not UTF-8 counts as one character.
std::string fitted_name(std::string stem, const std::string& ending) {
    while (!stem.empty() && name_length(stem + ending) > kLongestName) {
        std::size_t last = stem.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(stem[last]) & 0xC0) == 0x80 &&
               stem.size() - last < 4) {
            --last;
        }
        if (vessa::utf8_sequence_length(stem, last) != stem.size() - last) {
            last = stem.size() - 1;
        }
        stem.resize(last);
    }
    return stem + ending;
}

// True when something (a file, a folder, a link, even a dangling one) has the name `path`.
bool is_there(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // A name that cannot be examined counts as taken: it is never written over unseen.
    return ec ? ec != std::errc::no_such_file_or_directory : fs::exists(status);
}

// Makes the folder `relative` under `top` one part at a time. A part that is a symbolic link or
// not a folder is refused, so a text file never lands outside `top`. Nothing, or why not.
std::optional<std::string> make_mirror_folder(const fs::path& top, const fs::path& relative) {
    fs::path at = top;
    for (const fs::path& part : relative) {
        at /= part;
        std::error_code made;
        fs::create_directory(at, made);  // already there (made by another lane too) is no error
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(at, ec);
        if (ec) {
            return "Could not create the folder " + vessa::path_to_utf8(at) + ": " +
                   reason_in_words(made ? made : ec) + ".";
        }
        if (fs::is_symlink(status)) {
            return "The folder " + vessa::path_to_utf8(at) +
                   " is a symbolic link; text files are not written through it.";
        }
        if (!fs::is_directory(status)) {
            return "Could not create the folder " + vessa::path_to_utf8(at) +
                   ": a file of that name is in the way.";
        }
    }
    return std::nullopt;
}

// File names handed out in one batch. Windows file names ignore case ("X.txt" is "x.txt"), so
// there names are compared with ASCII letters folded. A name is never handed out when the file
// of that name is one of the batch's own PDFs (compared as files, so another name or a link to
// it counts too): writing it would destroy an input.
// With `avoid_existing`, a name is never handed out while anything of that name is on disk.
class ClaimedNames {
  public:
    ClaimedNames(std::filesystem::path folder, const std::set<vessa::FileIdentity>& inputs,
                 bool avoid_existing)
        : folder_(std::move(folder)), inputs_(inputs), avoid_existing_(avoid_existing) {}

    // `stem` + ".txt" when free, else the first free "stem (k).txt" from k = 2.
    std::string claim(const std::string& stem) {
        std::string name = fitted_name(stem, ".txt");
        for (int k = 2; !usable(name); ++k) {
            name = fitted_name(stem, " (" + std::to_string(k) + ").txt");
        }
        return name;
    }

  private:
    bool usable(const std::string& name) {
        if (claimed_.contains(key(name))) {
            return false;
        }
        if (avoid_existing_ && is_there(folder_ / vessa::path_from_utf8(name))) {
            return false;
        }
        if (!inputs_.empty()) {
            const auto existing =
                vessa::file_identity(vessa::path_to_utf8(folder_ / vessa::path_from_utf8(name)));
            if (existing && inputs_.contains(*existing)) {
                return false;
            }
        }
        claimed_.insert(key(name));
        return true;
    }

    static std::string key(std::string name) {
        if (vessa::native_path_style() == vessa::PathStyle::windows) {
            for (char& c : name) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        return name;
    }

    std::filesystem::path folder_;
    const std::set<vessa::FileIdentity>& inputs_;
    bool avoid_existing_;
    std::set<std::string> claimed_;
};

json member_or_null(const json& reply, const char* key) {
    if (!reply.is_object()) {
        return nullptr;
    }
    const auto it = reply.find(key);
    return it == reply.end() ? json(nullptr) : *it;
}

// The reply's warnings that have the documented form, {"page": a page number or null,
// "reason": text}; null when there are none.
json reply_warnings(const json& reply) {
    const json warnings = member_or_null(reply, "warnings");
    if (!warnings.is_array()) {
        return nullptr;
    }
    json kept = json::array();
    for (const json& warning : warnings) {
        const json page = member_or_null(warning, "page");
        const json reason = member_or_null(warning, "reason");
        if (reason.is_string() && (page.is_null() || page.is_number_unsigned())) {
            kept.push_back({{"page", page}, {"reason", reason}});
        }
    }
    return kept.empty() ? json(nullptr) : kept;
}

// The saved output folder when it can be used as it is: a full path without a NUL (a relative one
// would depend on the folder the program happened to start in).
std::string usable_saved_folder(const json& saved) {
    if (!saved.is_string()) {
        return {};
    }
    std::string folder = trim_white_space(saved.get_ref<const std::string&>());
    if (folder.find('\0') != std::string::npos || !vessa::path_from_utf8(folder).is_absolute()) {
        return {};
    }
    return folder;
}

// The folder the page or the user asked for, else the saved one, else <documents>/Quillmere;
// made absolute, because the host resolves relative paths against its own working folder.
Result<fs::path> choose_output_folder(const std::optional<std::string>& out_dir,
                                      BatchEnvironment& env) {
    fs::path folder;
    std::string wanted = out_dir ? trim_white_space(*out_dir) : std::string();
    if (wanted.find('\0') != std::string::npos) {
        return Err{"The output folder's name holds a NUL character, which no file system allows."};
    }
    if (wanted.empty()) {
        wanted = usable_saved_folder(env.saved_out_dir());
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

// "Could not create output folder {folder}: {reason}.", naming the file that stands where a
// folder is needed.
std::string output_folder_failure(const fs::path& folder, const std::error_code& ec) {
    std::string reason = reason_in_words(ec);
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) {
        for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
            std::error_code ignored;
            const fs::file_status status = fs::status(at, ignored);
            if (fs::exists(status) && !fs::is_directory(status)) {
                reason = at == folder ? "a file of that name is in the way"
                                      : vessa::path_to_utf8(at) + " is a file, not a folder";
                break;
            }
            if (at == at.parent_path()) {
                break;
            }
        }
    }
    return "Could not create output folder " + vessa::path_to_utf8(folder) + ": " + reason + ".";
}

// Why no new file can be made in the existing folder `folder`, in words; nothing when one can. A
// uniquely named empty folder is made there and removed again.
std::optional<std::string> output_folder_takes_no_files(const fs::path& folder) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".quillmere-probe-";
        for (int i = 0; i < 6; ++i) {
            name += kLetters[random() % (sizeof kLetters - 1)];
        }
        const fs::path probe = folder / vessa::path_from_utf8(name);
        if (fs::create_directory(probe, ec)) {
            fs::remove(probe, ec);
            return std::nullopt;
        }
        if (ec) {
            break;  // a name already taken is no error: another is tried
        }
    }
    // A folder that exists yet answers that an entry's parent does not (/proc/self) takes none.
    if (!ec || ec == std::errc::no_such_file_or_directory) {
        return "it takes no new files";
    }
    return reason_in_words(ec);
}

// The path the host is given: absolute, for the same reason as the output folder.
std::string host_pdf_path(const std::string& pdf_path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(vessa::path_from_utf8(pdf_path), ec);
    return ec || pdf_path.empty() ? pdf_path : vessa::path_to_utf8(absolute);
}

// The private links of one batch, shared by its lanes: one lane at a time makes or reads them.
struct BatchLinks {
    HostPathLinks links;
    std::mutex mutex;
};

// One file's convert request through `host`, under its lock (`shared`: the host previews use,
// which lets a waiting preview go first). A path that JSON text cannot hold reaches the host
// through the batch's links; the reply and the messages name the real paths again, and a file
// the host wrote under a private name is moved into place.
// The request asks for progress lines, which go to `control`'s progress; with `languages` it
// also asks for text recognition, and only then is it stopped by `control`'s cancel. With more
// than one `lanes`, it tells the host how many hosts convert side by side, so that the host
// takes its part of the memory budget and the batch as a whole never plans for more; with
// `layout`, it asks for the text laid out as printed.
Result<json> convert_one(SharedPdfHost& host, bool shared, BatchLinks& carried,
                         const std::string& pdf_path, const std::string& out_path,
                         const std::optional<std::string>& languages, std::size_t lanes,
                         bool layout, const RequestControl& control, const SecretString* password) {
    const std::string source = host_pdf_path(pdf_path);
    std::unique_lock links_lock(carried.mutex);
    HostPathLinks& links = carried.links;
    auto input = links.input(source);
    if (!input) {
        return Err{input.error()};
    }
    auto output = links.output(out_path, source);
    if (!output) {
        return Err{output.error()};
    }
    links_lock.unlock();
    const auto send = [&]() -> Result<json> {
        json request{{"op", "convert"},
                     {"pdfPath", input.value()},
                     {"outPath", output.value().host_path},
                     {"progress", true}};
        if (lanes > 1) {
            request["lanes"] = lanes;
        }
        // Only a recognition is stopped by a cancel; any other file runs to its end, as a
        // started file does.
        RequestControl followed = control;
        if (languages) {
            request = with_ocr(std::move(request), *languages);
        } else {
            followed.cancel = nullptr;
        }
        if (layout) {
            request = with_layout(std::move(request));
        }
        return password ? host.host.request_with_password(request, *password, followed)
                        : host.host.request(request, followed);
    };
    Result<json> reply = Err{""};
    if (shared) {
        BatchHostLock lock(host);
        reply = send();
    } else {
        std::lock_guard lock(host.lock);
        reply = send();
    }
    links_lock.lock();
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

// One batch's files handed out to its lanes in input order. A lane takes the next file, converts
// it through its own host and reports it; once `cancel` is set no file starts, the files that
// have started finish and are reported, and the first file that did not start is reported as
// cancelled. Progress events and results are made under one lock, so every file's "running"
// comes before its outcome and the environment is never called from two lanes at once (but
// for password_for, which may wait for the user and is called outside that lock).
class BatchRun {
  public:
    // File i's text file goes to `out_paths[i]`, in the folder `mirrors[i]` under `folder`
    // (made when the file starts; no mirrors: none), unless `skipped[i]`: it is already there.
    BatchRun(const std::vector<std::string>& files, const std::vector<std::string>& out_paths,
             const fs::path& folder, const std::vector<fs::path>& mirrors,
             const std::vector<bool>& skipped, const std::atomic<bool>& cancel,
             BatchEnvironment& env, BatchLinks& links, std::optional<std::string> languages,
             bool layout)
        : files_(files),
          out_paths_(out_paths),
          folder_(folder),
          mirrors_(mirrors),
          skipped_(skipped),
          links_(links),
          cancel_(cancel),
          env_(env),
          languages_(std::move(languages)),
          layout_(layout),
          outcomes_(files.size()) {}

    // Converts files until none is left or the batch is cancelled. `shared`: the host is the
    // one previews use, which is taken one file at a time after any preview waiting for it. A
    // file that needs more memory than this host's part of the budget waits for
    // run_again_alone().
    void run_lane(SharedPdfHost& host, bool shared) {
        for (;;) {
            const auto index = start_next();
            if (!index) {
                return;
            }
            Result<json> reply = convert_locked(host, shared, *index);
            if (lanes_ > 1 && needs_more_memory(reply)) {
                std::lock_guard lock(mutex_);
                again_.push_back(*index);
                continue;
            }
            finish(*index, reply);
        }
    }

    // Once the other lanes have stopped: the files that needed more memory than their host's
    // part of the budget, converted again one at a time on `host` with the whole budget. They
    // have started, so a cancel does not stop them.
    void run_again_alone(SharedPdfHost& host) {
        lanes_ = 1;
        std::sort(again_.begin(), again_.end());
        for (const std::size_t index : again_) {
            finish(index, convert_locked(host, true, index));
        }
        again_.clear();
    }

    // The results of the files handled, in input order: every file that started, then the
    // cancelled one, if any.
    json results() const {
        json list = json::array();
        for (const auto& outcome : outcomes_) {
            if (!outcome) {
                break;
            }
            list.push_back(*outcome);
        }
        return list;
    }

    bool stopped_by_cancel() const { return stopped_by_cancel_; }
    bool any_converted() const { return any_converted_; }

    // How many lanes run this batch; set before any lane starts.
    void set_lanes(std::size_t lanes) { lanes_ = lanes; }

  private:
    // File `index` converted; while the host finds it locked, tried again with each password the
    // environment gives. The password is dropped (wiped) as soon as its try has answered.
    Result<json> convert_locked(SharedPdfHost& host, bool shared, std::size_t index) {
        const std::string& pdf_path = files_[index];
        if (!mirrors_.empty() && !mirrors_[index].empty()) {
            if (auto problem = make_mirror_folder(folder_, mirrors_[index])) {
                return Err{*problem};
            }
        }
        RequestControl control;
        control.cancel = &cancel_;
        control.progress = [this, index](const json& progress) { page_done(index, progress); };
        Result<json> reply = convert_one(host, shared, links_, pdf_path, out_paths_[index],
                                         languages_, lanes_, layout_, control, nullptr);
        for (;;) {
            const std::string code = password_code(reply);
            if (code.empty()) {
                return reply;
            }
            std::optional<SecretString> password =
                env_.password_for(index, pdf_path, code == kPasswordWrong, cancel_);
            if (!password) {
                return reply;
            }
            reply = convert_one(host, shared, links_, pdf_path, out_paths_[index], languages_,
                                lanes_, layout_, control, &*password);
        }
    }

    // The host's answer that the file needs more memory than it may take.
    static bool needs_more_memory(const Result<json>& reply) {
        if (!reply || !reply.value().is_object() || reply.value().value("ok", json()) != false) {
            return false;
        }
        const json error = member_or_null(reply.value(), "error");
        return error.is_string() && error.get<std::string>().starts_with(kNeedsMoreMemory);
    }

    // "password-needed" or "password-wrong" when the host found the file locked, else "".
    static std::string password_code(const Result<json>& reply) {
        if (!reply || !reply.value().is_object()) {
            return {};
        }
        const json code = member_or_null(reply.value(), "code");
        if (code == kPasswordNeeded || code == kPasswordWrong) {
            return code.get<std::string>();
        }
        return {};
    }

    // The index of the file this lane converts next, after its "running" event; nothing when
    // every file has been taken or the batch is cancelled. Files whose text file is already
    // there, to be kept, are reported skipped on the way.
    std::optional<std::size_t> start_next() {
        std::lock_guard lock(mutex_);
        while (next_ < files_.size() && !stopped_by_cancel_) {
            const std::size_t index = next_;
            const std::string& pdf_path = files_[index];
            if (cancel_.load()) {
                stopped_by_cancel_ = true;
                outcomes_[index] = {{"ok", false}, {"pdfPath", pdf_path}, {"error", kCancelled}};
                env_.progress({{"status", "cancelled"},
                               {"index", index},
                               {"total", files_.size()},
                               {"pdfPath", pdf_path}});
                return std::nullopt;
            }
            ++next_;
            if (skipped_[index]) {
                outcomes_[index] = {{"ok", false},
                                    {"skipped", true},
                                    {"pdfPath", pdf_path},
                                    {"outPath", out_paths_[index]},
                                    {"reason", kAlreadyThere}};
                env_.progress({{"status", "skipped"},
                               {"index", index},
                               {"total", files_.size()},
                               {"pdfPath", pdf_path},
                               {"outPath", out_paths_[index]},
                               {"reason", kAlreadyThere}});
                continue;
            }
            env_.progress({{"status", "running"},
                           {"index", index},
                           {"total", files_.size()},
                           {"pdfPath", pdf_path},
                           {"outPath", out_paths_[index]}});
            return index;
        }
        return std::nullopt;
    }

    // A page of file `index` is read: its "running" event again, with `page` and `pages` from
    // the host's progress line (when they are counts).
    void page_done(std::size_t index, const json& progress) {
        const json page = member_or_null(progress, "page");
        const json pages = member_or_null(progress, "pages");
        if (!page.is_number_unsigned() || !pages.is_number_unsigned()) {
            return;
        }
        std::lock_guard lock(mutex_);
        env_.progress({{"status", "running"},
                       {"index", index},
                       {"total", files_.size()},
                       {"pdfPath", files_[index]},
                       {"outPath", out_paths_[index]},
                       {"page", page},
                       {"pages", pages}});
    }

    void finish(std::size_t index, const Result<json>& reply) {
        std::lock_guard lock(mutex_);
        const std::string& pdf_path = files_[index];
        const std::string& out_path = out_paths_[index];
        const std::size_t total = files_.size();
        if (reply && reply.value().is_object() &&
            reply.value().value("cancelled", json()) == true &&
            reply.value().value("ok", json()) != true) {
            // Stopped by the cancel after one of its pages: the batch's cancelled file.
            stopped_by_cancel_ = true;
            outcomes_[index] = {{"ok", false}, {"pdfPath", pdf_path}, {"error", kCancelled}};
            env_.progress({{"status", "cancelled"},
                           {"index", index},
                           {"total", total},
                           {"pdfPath", pdf_path}});
            return;
        }
        if (reply && reply.value().is_object() && reply.value().value("ok", json()) == true) {
            const json& value = reply.value();
            const json written = member_or_null(value, "outPath");
            const json pages = member_or_null(value, "pages");
            const json bytes = member_or_null(value, "bytes");
            const std::string result_out =
                written.is_string() ? written.get<std::string>() : out_path;
            json outcome = {{"ok", true},
                            {"pdfPath", pdf_path},
                            {"outPath", result_out},
                            {"pages", pages},
                            {"bytes", bytes}};
            json event = {{"status", "done"},    {"index", index},        {"total", total},
                          {"pdfPath", pdf_path}, {"outPath", result_out}, {"pages", pages},
                          {"bytes", bytes}};
            for (const char* key : {"pagesWithoutText", "pagesRecognised"}) {
                if (const json count = member_or_null(value, key); !count.is_null()) {
                    outcome[key] = count;
                    event[key] = count;
                }
            }
            if (const json warnings = reply_warnings(value); !warnings.is_null()) {
                outcome["warnings"] = warnings;
                event["warnings"] = warnings;
            }
            outcomes_[index] = std::move(outcome);
            env_.progress(event);
            any_converted_ = true;
            return;
        }

        std::string message;
        if (!reply) {
            message = reply.error();
        } else {
            const json error = member_or_null(reply.value(), "error");
            message = error.is_string() ? error.get<std::string>() : kConvertFailed;
        }
        // A locked file for which no right password was given is skipped, not failed.
        const bool skipped = !password_code(reply).empty();
        outcomes_[index] = {
            {"ok", false}, {"pdfPath", pdf_path}, {"outPath", out_path}, {"error", message}};
        if (skipped) {
            outcomes_[index]->emplace("skipped", true);
        }
        env_.progress({{"status", skipped ? "skipped" : "error"},
                       {"index", index},
                       {"total", total},
                       {"pdfPath", pdf_path},
                       {"outPath", out_path},
                       {"error", message}});
    }

    const std::vector<std::string>& files_;
    const std::vector<std::string>& out_paths_;
    const fs::path& folder_;
    const std::vector<fs::path>& mirrors_;
    const std::vector<bool>& skipped_;
    BatchLinks& links_;
    const std::atomic<bool>& cancel_;
    BatchEnvironment& env_;
    const std::optional<std::string> languages_;
    const bool layout_;
    std::size_t lanes_ = 1;
    std::vector<std::size_t> again_;  // files for run_again_alone()
    std::mutex mutex_;
    std::size_t next_ = 0;
    bool stopped_by_cancel_ = false;
    bool any_converted_ = false;
    std::vector<std::optional<json>> outcomes_;
};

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

std::string text_file_name(std::string_view pdf_path, vessa::PathStyle style) {
    return usable_stem(pdf_path, style).value_or("output") + ".txt";
}

std::optional<ExistingOutputs> existing_outputs_from_text(std::string_view text) {
    if (text == "replace") {
        return ExistingOutputs::replace;
    }
    if (text == "keep-both") {
        return ExistingOutputs::keep_both;
    }
    if (text == "skip") {
        return ExistingOutputs::skip;
    }
    return std::nullopt;
}

Result<fs::path> mirror_folder(std::string_view subfolder, vessa::PathStyle style) {
    const auto refused = [&](const std::string& why) -> Result<fs::path> {
        return Err{"The subfolder " + escape_controls(subfolder) +
                   " cannot hold text files: " + why + "."};
    };
    fs::path relative;
    if (subfolder.empty()) {
        return relative;
    }
    if (subfolder.find('\0') != std::string_view::npos) {
        return refused("it holds a NUL character");
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < subfolder.size() && !vessa::is_path_separator(subfolder[end], style)) {
            ++end;
        }
        const std::string_view part = subfolder.substr(start, end - start);
        if (part.empty()) {
            return refused(start == 0 ? "it is not a relative path" : "it has an empty part");
        }
        if (part == "." || part == "..") {
            return refused("it has a \"" + std::string(part) + "\" part");
        }
        if (style == vessa::PathStyle::windows && part.find(':') != std::string_view::npos) {
            return refused("it names a drive or a stream");
        }
        relative /= vessa::path_from_utf8(std::string(part));
        if (end == subfolder.size()) {
            break;
        }
        start = end + 1;
    }
    return relative;
}

json pdf_cancel(AppRuntime& runtime) {
    runtime.cancel->store(true);
    return json{{"ok", true}};
}

json run_batch(AppRuntime& runtime, const std::vector<std::string>& files,
               const std::optional<std::string>& out_dir, BatchEnvironment& env,
               const std::vector<std::string>& subfolders) {
    if (files.empty()) {
        return failure(kNoFiles);
    }
    // Where each text file goes below the output folder: settled before anything is made.
    std::vector<fs::path> mirrors;
    if (!subfolders.empty()) {
        if (subfolders.size() != files.size()) {
            return failure(
                "The subfolders do not match the PDFs: " + std::to_string(subfolders.size()) +
                " for " + std::to_string(files.size()) + " files.");
        }
        for (const std::string& subfolder : subfolders) {
            auto relative = mirror_folder(subfolder);
            if (!relative) {
                return failure(relative.error());
            }
            mirrors.push_back(std::move(relative).value());
        }
    }
    runtime.cancel->store(false);
    {
        // The private folders of runs ended by a signal go now.
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (!ec) {
            leftovers::remove_stale_links_folders(vessa::path_to_utf8(temp));
        }
    }

    auto chosen = choose_output_folder(out_dir, env);
    if (!chosen) {
        return failure(chosen.error());
    }
    const fs::path folder = std::move(chosen).value();
    // Paths the host cannot be given as they are must be carried, or the batch fails here.
    BatchLinks links;
    const bool needs_links =
        HostPathLinks::needs_link(vessa::path_to_utf8(folder)) ||
        std::any_of(files.begin(), files.end(),
                    [](const std::string& file) {
                        return HostPathLinks::needs_link(host_pdf_path(file));
                    }) ||
        std::any_of(mirrors.begin(), mirrors.end(), [&folder](const fs::path& relative) {
            return HostPathLinks::needs_link(vessa::path_to_utf8(folder / relative));
        });
    if (needs_links) {
        if (auto ready = links.links.prepare(); !ready) {
            return failure(ready.error());
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return failure(output_folder_failure(folder, ec));
    }
    // A folder that takes no new files (say /proc/self) would fail every file: the batch fails
    // here instead, and the folder is never remembered.
    const std::string folder_text = vessa::path_to_utf8(folder);
    if (auto reason = output_folder_takes_no_files(folder)) {
        return failure("Could not write into the output folder " + folder_text + ": " + *reason +
                       ".");
    }
    // The folder as the file system names it; pages and settings see it as text. The settings
    // file is JSON text: a folder whose name is not UTF-8 is not remembered rather than
    // remembered as some other path.
    if (is_valid_utf8(folder_text)) {
        env.remember_out_dir(folder_text);
    } else {
        env.out_dir_not_remembered(folder_text);
    }

    // Every output name is settled before any file starts, so the order in which parallel
    // lanes finish never changes a name.
    // The host's temporary files that runs ended by a signal left here go first; those this run
    // leaves, if a signal ends it, are removed on the way out.
    // The same for every subfolder the outputs go to.
    std::list<leftovers::OutputFolderInUse> in_use;
    std::set<fs::path> used_folders{folder};
    for (const fs::path& relative : mirrors) {
        used_folders.insert(folder / relative);
    }
    for (const fs::path& used : used_folders) {
        leftovers::remove_stale_temporaries(vessa::path_to_utf8(used));
        in_use.emplace_back(vessa::path_to_utf8(used));
    }
    std::set<vessa::FileIdentity> inputs;
    for (const std::string& pdf_path : files) {
        if (const auto identity = vessa::file_identity(host_pdf_path(pdf_path))) {
            inputs.insert(*identity);
        }
    }
    const ExistingOutputs existing = env.existing_outputs();
    std::vector<std::string> out_paths;
    std::vector<bool> skipped(files.size(), false);
    out_paths.reserve(files.size());
    // Names are handed out per folder: "a/x.txt" and "b/x.txt" do not clash.
    std::map<fs::path, ClaimedNames> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path target = mirrors.empty() ? folder : folder / mirrors[i];
        auto claimed =
            names.try_emplace(target, target, inputs, existing == ExistingOutputs::keep_both);
        const std::string name = claimed.first->second.claim(
            usable_stem(files[i], vessa::native_path_style()).value_or("output"));
        const fs::path out_path = target / vessa::path_from_utf8(name);
        out_paths.push_back(vessa::path_to_utf8(out_path));
        skipped[i] = existing == ExistingOutputs::skip && is_there(out_path);
    }

    BatchRun batch(files, out_paths, folder, mirrors, skipped, *runtime.cancel, env, links,
                   env.ocr_languages(), env.keep_layout());
    std::vector<std::shared_ptr<SharedPdfHost>> extra;
    if (runtime.lanes && files.size() > 1) {
        fs::path root;
        {
            PriorityHostLock lock(*runtime.host);
            root = runtime.host->host.root();
        }
        extra = runtime.lanes->take(files.size() - 1, root);
    }
    batch.set_lanes(1 + extra.size());
    {
        std::vector<std::jthread> lanes;
        lanes.reserve(extra.size());
        for (const auto& host : extra) {
            try {
                lanes.emplace_back([&batch, host] { batch.run_lane(*host, false); });
            } catch (const std::system_error&) {
                break;  // no thread for this lane: the others take its files
            }
        }
        batch.run_lane(*runtime.host, true);
    }
    for (const auto& host : extra) {
        // An idle program keeps only the shared host.
        PriorityHostLock lock(*host);
        host->host.stop();
    }
    batch.run_again_alone(*runtime.host);

    // When every file was handled, a cancel that arrived during the last ones counts too.
    const bool cancelled = batch.stopped_by_cancel() || runtime.cancel->load();
    const bool open_when_done = env.saved_open_when_done() == true;
    if (open_when_done && batch.any_converted()) {
        env.open_folder(folder_text);
    }
    return json{{"ok", true},
                {"outDir", folder_text},
                {"results", batch.results()},
                {"cancelled", cancelled}};
}

}  // namespace quillmere
