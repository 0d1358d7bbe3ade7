#include "host/pdf_host.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "host/child_process.h"
#include "host/host_lines.h"
#include "host/host_paths.h"
#include "host/line_channel.h"
#include "host/pipe_readers.h"
#include "host/stderr_tail.h"
#include "util/text.h"
#include "vessa/path_text.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr std::chrono::milliseconds kPollStep{200};
// Once the host has died or closed its output, how long its last standard-error lines may
// take to reach the tail.
constexpr std::chrono::milliseconds kStderrSettle{500};

constexpr const char* kNodeMissing =
    "Node.js not found on PATH. Install Node 22.13 or newer to run PDF extraction.";

std::filesystem::path default_package_source_dir() {
    return std::filesystem::path(QUILLMERE_PACKAGE_SOURCE_DIR);
}

bool is_file_at(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

constexpr const char* kShutDown = "PDF host stopped: Quillmere is quitting";

// "120 seconds", "1 second", "300 milliseconds".
std::string duration_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) {
        const auto s = ms / 1000;
        return std::to_string(s) + (s == 1 ? " second" : " seconds");
    }
    return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
}

// The time-out message: what was waited for in words, then the host's last error output.
std::string timeout_message(const std::string& cause, const std::string& tail) {
    std::string message = "PDF host timed out waiting for response: " + cause;
    if (!tail.empty()) {
        message += " (its last message: " + tail + ")";
    }
    return message;
}

// Why a request was given up, from the latest progress line seen (null: none).
std::string reply_timeout_cause(const json& progress, std::chrono::milliseconds limit) {
    const std::string within = " within " + duration_text(limit) + ", so this PDF was given up";
    const json page = progress.is_object() ? progress.value("page", json()) : json();
    const json pages = progress.is_object() ? progress.value("pages", json()) : json();
    if (!page.is_number_unsigned() || !pages.is_number_unsigned()) {
        return "no page of this PDF was read" + within;
    }
    const auto done = page.get<std::uint64_t>();
    const auto total = pages.get<std::uint64_t>();
    if (done >= total) {
        return "all " + std::to_string(total) + " pages were read, but no answer came" + within;
    }
    return "page " + std::to_string(done + 1) + " of " + std::to_string(total) + " was not read" +
           within;
}

}  // namespace

std::string line_with_password(const json& message, const std::string& password) {
    const std::string rest = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // "password" sorts before "pdfPath", which every request has: the member goes in front of
    // it, or last when there is none. A comma followed by a quote never occurs inside a JSON
    // string (its quotes are escaped), so the first ,"pdfPath": is the member itself.
    std::size_t at = rest.find(",\"pdfPath\":");
    const bool before_pdf_path = at != std::string::npos;
    if (!before_pdf_path) {
        at = rest.size() - 1;  // before the closing brace
    }
    std::string line;
    // Every byte escapes to at most six ("\u001f"): reserved once, the buffer is never moved.
    line.reserve(rest.size() + password.size() * 6 + 16);
    line.append(rest, 0, at);
    line.append(at > 1 ? ",\"password\":\"" : "\"password\":\"");
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line.push_back('\\');
            line.push_back(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            line.append("\\u00");
            line.push_back(kHex[byte >> 4]);
            line.push_back(kHex[byte & 0xf]);
        } else {
            line.push_back(c);
        }
    }
    line.push_back('"');
    line.append(rest, before_pdf_path ? at : rest.size() - 1);
    return line;
}

PdfHost::PdfHost() : PdfHost(PdfHostOptions{}) {}

PdfHost::PdfHost(PdfHostOptions options)
    : options_(std::move(options)),
      root_(host_root_search(std::nullopt,
                             options_.package_source_dir.value_or(default_package_source_dir()))) {}

PdfHost::~PdfHost() {
    stop();
}

void PdfHost::set_root(std::filesystem::path root) {
    root_ = std::move(root);
}

Result<json> PdfHost::preview(const std::string& pdf_path) {
    return request(json{{"op", "preview"}, {"pdfPath", pdf_path}});
}

Result<json> PdfHost::convert(const std::string& pdf_path, const std::string& out_path) {
    return request(json{{"op", "convert"}, {"pdfPath", pdf_path}, {"outPath", out_path}});
}

Result<json> PdfHost::preview(const std::string& pdf_path, const SecretString& password) {
    return request_with_password(json{{"op", "preview"}, {"pdfPath", pdf_path}}, password);
}

Result<json> PdfHost::convert(const std::string& pdf_path, const std::string& out_path,
                              const SecretString& password) {
    return request_with_password(
        json{{"op", "convert"}, {"pdfPath", pdf_path}, {"outPath", out_path}}, password);
}

Result<json> PdfHost::request_with_password(const json& message, const SecretString& password,
                                            const RequestControl& control) {
    std::string line = line_with_password(message, password.reveal());
    return exchange(line, control);
}

Result<json> PdfHost::request(const json& message) {
    return request(message, RequestControl{});
}

Result<json> PdfHost::request(const json& message, const RequestControl& control) {
    // Object members come out in ascending order of their names; text that is not UTF-8
    // is written as U+FFFD.
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    return exchange(line, control);
}

Result<json> PdfHost::exchange(std::string& line, const RequestControl& control) {
    // Whatever happens, the line is gone when this returns.
    struct Wiped {
        std::string& text;
        ~Wiped() { wipe(text); }
    } wiped{line};
    if (auto started = ensure_started(); !started) {
        return Err{started.error()};
    }
    if (replies_ && replies_->has_pending()) {
        // Lines that answer nothing: the host has left the protocol (a late reply to a request
        // it was killed for, or a flood). Any of them could be taken as the next reply, so it
        // is replaced by a new host.
        stop();
        if (auto started = ensure_started(); !started) {
            return Err{started.error()};
        }
    }
    if (!stdin_) {
        return Err{"PDF host not started"};
    }
    // The line and its end apart: appending to the line could move it to a new buffer and
    // leave the old one, unwiped, to the allocator.
    auto failed = vessa::write_to_pipe(stdin_.get(), line);
    if (!failed) {
        failed = vessa::write_to_pipe(stdin_.get(), "\n");
    }
    if (failed) {
        return Err{"PDF host write failed: " + *failed};
    }

    bool cancel_sent = false;
    const auto send_cancel = [&] {
        if (control.cancel != nullptr && !cancel_sent && control.cancel->load() && stdin_) {
            cancel_sent = true;
            // A host that has just answered ignores it; a failed write shows in the reply.
            (void)vessa::write_to_pipe(stdin_.get(), "{\"op\":\"cancel\"}\n");
        }
    };
    // The limit runs from the request, and again from each progress line: a long PDF that
    // keeps reporting pages is waited for, one that stalls is not.
    json last_progress;
    for (;;) {
        send_cancel();
        bool timed_out = false;
        auto reply = wait_for_line(options_.reply_timeout, timed_out, send_cancel);
        if (!reply) {
            if (timed_out) {
                // A late reply must never be read as the answer to the next request. The
                // host's last message is taken once it has ended: on a busy machine the error
                // reader may not have read all it wrote yet.
                stop();
                return Err{
                    timeout_message(reply_timeout_cause(last_progress, options_.reply_timeout),
                                    tail_text_after_end())};
            }
            return Err{reply.error()};
        }
        auto parsed = parse_reply_line(reply.value());
        if (parsed && is_progress_line(parsed.value())) {
            last_progress = parsed.value().at("progress");
            if (control.progress) {
                control.progress(last_progress);
            }
            continue;
        }
        return parsed;
    }
}

PdfHost::Status PdfHost::ensure_started() {
    if (shut_down_) {
        stop();
        return Err{kShutDown};
    }
    if (child_) {
        auto status = child_->try_wait();
        if (!status) {
            reset();
            return Err{"PDF host status check failed: " + status.error()};
        }
        if (const auto& exit = status.value()) {
            std::string tail = tail_text_after_end();
            reset();
            return Err{"PDF host exited (" + exit->text() + "). " + tail};
        }
        return std::monostate{};
    }
    return launch();
}

PdfHost::Status PdfHost::launch() {
    if (shut_down_) {
        return Err{kShutDown};
    }
    const std::filesystem::path package_source =
        options_.package_source_dir.value_or(default_package_source_dir());
    std::filesystem::path script;
    for (const auto& candidate :
         {root_ / "sidecar" / "host.mjs", package_source / ".." / "sidecar" / "host.mjs"}) {
        if (is_file_at(candidate)) {
            script = candidate;
            break;
        }
    }
    if (script.empty()) {
        return Err{"sidecar/host.mjs not found under " + to_utf8_lossy(vessa::path_to_utf8(root_))};
    }

    const HostLaunchPaths paths = host_launch_paths(
        vessa::path_to_utf8(script), vessa::path_to_utf8(root_), native_path_style());

    std::string path_value;
    if (options_.path_env) {
        path_value = *options_.path_env;
    } else if (const char* env = std::getenv("PATH")) {
        path_value = env;
    }
    // The runtime installed beside the host comes first: the one on PATH may be too old.
    auto node = find_bundled_node(root_);
    if (!node) {
        const char* pathext = std::getenv("PATHEXT");
        node = find_program_on_path("node", path_value, native_path_style(),
                                    pathext != nullptr ? pathext : ".COM;.EXE;.BAT;.CMD");
    }
    if (!node) {
        return Err{kNodeMissing};
    }

    std::vector<std::string> arguments;
    if (options_.single_threaded_engine) {
        arguments.emplace_back("--single-threaded");
    }
    arguments.push_back(paths.script_argument);
    // The host exits as soon as its parent is no longer this process.
    auto spawned = ChildProcess::spawn(
        {*node,
         std::move(arguments),
         vessa::path_from_utf8(paths.root),
         {{"NODE_PATH", paths.node_path},
          {"NODE_NO_WARNINGS", "1"},
          {"QUILLMERE_HOST_PARENT", std::to_string(vessa::current_process_id())}}});
    if (!spawned) {
        return Err{"Failed to start PDF host: " + spawned.error()};
    }
    auto child = std::make_unique<ChildProcess>(std::move(spawned).value());

    // From here on the process exists: a failure kills it so nothing is left behind.
    auto give_up = [&child](std::string message) -> Status {
        child->kill_and_wait();
        return Err{std::move(message)};
    };
    auto in = child->take_stdin();
    if (!in) {
        return give_up("PDF host stdin missing");
    }
    auto out = child->take_stdout();
    if (!out) {
        return give_up("PDF host stdout missing");
    }
    auto err = child->take_stderr();
    if (!err) {
        return give_up("PDF host stderr missing");
    }

    auto tail = std::make_shared<StderrTail>();
    auto channel = std::make_shared<LineChannel>();
    try {
        start_stderr_reader(std::move(*err), tail);
        start_stdout_reader(std::move(*out), channel, options_.max_output_line);
    } catch (const std::system_error& e) {
        channel->close_receiver();
        return give_up("Failed to start PDF host: " + std::string(e.what()));
    }
    stderr_tail_ = std::move(tail);
    stdin_ = std::move(*in);
    child_ = std::move(child);
    replies_ = std::move(channel);
    {
        std::lock_guard lock(kill_lock_);
        if (!shut_down_) {
            kill_handle_ = vessa::open_process_handle(child_->pid());
        }
    }
    if (shut_down_) {
        stop();
        return Err{kShutDown};
    }

    bool timed_out = false;
    auto line = wait_for_line(options_.ready_timeout, timed_out);
    if (!line) {
        stop();
        if (timed_out) {
            return Err{timeout_message(
                "it did not get ready within " + duration_text(options_.ready_timeout),
                tail_text_after_end())};
        }
        return Err{line.error()};
    }
    if (auto failure = ready_line_failure(line.value())) {
        stop();
        return Err{std::move(*failure)};
    }
    return std::monostate{};
}

Result<std::string> PdfHost::wait_for_line(std::chrono::milliseconds limit, bool& timed_out,
                                           const std::function<void()>& each_step) {
    timed_out = false;
    const auto start = Clock::now();
    for (;;) {
        const auto elapsed = Clock::now() - start;
        if (elapsed >= limit) {
            break;
        }
        const auto step = std::min<Clock::duration>(limit - elapsed, kPollStep);
        LineChannel::Item item;
        switch (replies_->receive_for(step, item)) {
            case LineChannel::Receive::item:
                if (item.read_error) {
                    // The output reader has ended: nothing more can be heard from this host.
                    stop();
                    return Err{std::move(item.text)};
                }
                return std::move(item.text);
            case LineChannel::Receive::closed: {
                std::string tail = tail_text_after_end();
                reset();
                if (tail.empty()) {
                    return Err{"PDF host closed stdout unexpectedly"};
                }
                return Err{"PDF host closed stdout: " + tail};
            }
            case LineChannel::Receive::timed_out:
                if (each_step) {
                    each_step();
                }
                if (!child_) {
                    continue;
                }
                if (auto status = child_->try_wait(); status && status.value()) {
                    std::string tail = tail_text_after_end();
                    std::string exit_text = status.value()->text();
                    reset();
                    return Err{exit_message(exit_text, tail)};
                }
                continue;
        }
    }

    std::string tail = tail_text();
    if (child_) {
        if (auto status = child_->try_wait(); status && status.value()) {
            tail = tail_text_after_end();
            std::string exit_text = status.value()->text();
            reset();
            return Err{exit_message(exit_text, tail)};
        }
    }
    timed_out = true;
    return Err{std::move(tail)};
}

std::string PdfHost::exit_message(const std::string& exit_text, const std::string& tail) const {
    if (tail.empty()) {
        return "PDF host exited (" + exit_text + ")";
    }
    return "PDF host exited (" + exit_text + "): " + tail;
}

std::string PdfHost::tail_text() const {
    return stderr_tail_ ? stderr_tail_->text() : std::string();
}

std::string PdfHost::tail_text_after_end() const {
    return stderr_tail_ ? stderr_tail_->text_after_end(kStderrSettle) : std::string();
}

void PdfHost::reset() {
    {
        std::lock_guard lock(kill_lock_);
        if (kill_handle_ >= 0) {
            vessa::close_process_handle(kill_handle_);
            kill_handle_ = -1;
        }
    }
    // Dropping the child without killing it leaves it to a reaper thread.
    child_.reset();
    stdin_.reset();
    if (replies_) {
        replies_->close_receiver();
        replies_.reset();
    }
}

void PdfHost::shut_down() {
    std::lock_guard lock(kill_lock_);
    shut_down_ = true;
    if (kill_handle_ >= 0) {
        vessa::kill_by_process_handle(kill_handle_);
    }
}

void PdfHost::stop() {
    if (child_) {
        child_->kill_and_wait();
    }
    reset();
}

std::filesystem::path host_root_search(const std::optional<std::filesystem::path>& resource_dir) {
    return host_root_search(resource_dir, default_package_source_dir());
}

std::filesystem::path host_root_search(const std::optional<std::filesystem::path>& resource_dir,
                                       const std::filesystem::path& package_source_dir) {
    if (resource_dir) {
        for (const auto& candidate :
             {*resource_dir, *resource_dir / "resources", *resource_dir / "_up_"}) {
            if (is_file_at(candidate / "sidecar" / "host.mjs")) {
                return candidate;
            }
        }
    }
    std::filesystem::path source = package_source_dir;
    if (!source.has_filename() && source.has_relative_path()) {
        source = source.parent_path();  // "a/b/" names the folder "a/b"
    }
    std::filesystem::path parent = source.parent_path();
    return parent.empty() ? source : parent;
}

std::optional<std::filesystem::path> application_resource_dir() {
    const auto exe = vessa::executable_path();
    if (!exe) {
        return std::nullopt;
    }
    // Windows installs the host beside the executable; a POSIX install under <prefix>/lib.
    std::filesystem::path dir = native_path_style() == PathStyle::windows
                                    ? exe->parent_path()
                                    : exe->parent_path().parent_path() / "lib" / "quillmere";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return std::nullopt;
    }
    return dir;
}

}  // namespace quillmere
