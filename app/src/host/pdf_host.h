#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "host/pipe_readers.h"
#include "host/unique_fd.h"
#include "util/result.h"
#include "util/secret_string.h"

namespace quillmere {

class ChildProcess;
class LineChannel;
class StderrTail;

struct PdfHostOptions {
    std::chrono::milliseconds ready_timeout{20000};  // limit for the ready line
    // Limit for a reply, counted from the request or from the latest progress line.
    std::chrono::milliseconds reply_timeout{120000};
    std::size_t max_output_line = kMaxOutputLine;  // longest standard-output line taken
    std::optional<std::string> path_env;           // PATH to search for node; unset: ours
    // Build-time source folder of the application package, the last place searched for the
    // script; unset: QUILLMERE_PACKAGE_SOURCE_DIR.
    std::optional<std::filesystem::path> package_source_dir;
    // Runs the host's JavaScript engine without its helper threads (background compiling,
    // concurrent garbage collection). For hosts that run side by side, one per core, where
    // those threads only take time from the other hosts; a lone host is faster with them.
    bool single_threaded_engine = false;
};

// How a request in progress is followed. Progress lines ({"progress":{…}}, which the host writes
// only when the request asks with "progress": true) go to `progress`, when set; every one
// restarts the reply time limit and none is taken for the reply. Once `cancel` is true, the line
// {"op":"cancel"} is written, once, and the host answers the request early with
// {"ok":false,"error":"Cancelled.","cancelled":true}.
struct RequestControl {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(const nlohmann::json& progress)> progress{};
};

// Owner of the one PDF host process: `node` running sidecar/host.mjs under the host root,
// spoken to in lines of JSON. Launched by the first request, kept between requests, killed by
// stop() and on destruction. Not thread-safe: callers hold one lock for a whole request or
// stop(). Every failure is one plain sentence.
class PdfHost {
  public:
    PdfHost();  // root = host_root_search(std::nullopt)
    explicit PdfHost(PdfHostOptions options);
    ~PdfHost();  // stop()
    PdfHost(const PdfHost&) = delete;
    PdfHost& operator=(const PdfHost&) = delete;

    // Makes sure a host runs, writes the message as one line and returns the parsed reply. The
    // line is wiped once written: it may hold a password.
    Result<nlohmann::json> request(const nlohmann::json& message);
    // The same, followed through `control`.
    Result<nlohmann::json> request(const nlohmann::json& message, const RequestControl& control);
    // {"op":"preview","pdfPath":...}
    Result<nlohmann::json> preview(const std::string& pdf_path);
    // {"op":"convert","outPath":...,"pdfPath":...}
    Result<nlohmann::json> convert(const std::string& pdf_path, const std::string& out_path);
    // The same with the "password" of a locked PDF; it travels in the request line only, and
    // every copy made for it here is wiped once the line is written.
    Result<nlohmann::json> preview(const std::string& pdf_path, const SecretString& password);
    Result<nlohmann::json> convert(const std::string& pdf_path, const std::string& out_path,
                                   const SecretString& password);
    // request() of `message` with a "password" member, followed through `control`.
    Result<nlohmann::json> request_with_password(const nlohmann::json& message,
                                                 const SecretString& password,
                                                 const RequestControl& control = {});

    // Kills and forgets the host, if any.
    void stop();

    // Ends this client for good. Any thread, without the host lock: kills the running host
    // process, so that a request in progress fails at once (a file being converted is abandoned;
    // the host writes outputs whole or not at all), and every later request fails without
    // starting one. For a program that is quitting and cannot wait for the file in flight.
    void shut_down();

    void set_root(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }
    // PdfHostOptions::single_threaded_engine, from the next host started.
    void set_single_threaded_engine(bool on) { options_.single_threaded_engine = on; }

    // A host process is present (running, or died and not yet noticed).
    bool has_child() const { return child_ != nullptr; }

  private:
    using Status = Result<std::monostate>;

    // Writes `line` and a line end, and waits for the reply, followed through `control`; `line`
    // is wiped in any case.
    Result<nlohmann::json> exchange(std::string& line, const RequestControl& control);

    Status ensure_started();
    Status launch();
    // `timed_out` is set when the limit passed with the host still running; the error is then
    // the stderr tail. A line that cannot be read stops the host.
    // `each_step` is called at every poll step while no line has come.
    Result<std::string> wait_for_line(std::chrono::milliseconds limit, bool& timed_out,
                                      const std::function<void()>& each_step = {});
    std::string exit_message(const std::string& exit_text, const std::string& tail) const;
    std::string tail_text() const;
    std::string tail_text_after_end() const;
    void reset();

    PdfHostOptions options_;
    std::filesystem::path root_;
    // All three present while a host runs (or has died unnoticed), or all absent.
    std::unique_ptr<ChildProcess> child_;
    UniqueFd stdin_;
    std::shared_ptr<LineChannel> replies_;
    // The tail of the latest host's standard error; kept after it is gone, until the next launch.
    std::shared_ptr<StderrTail> stderr_tail_;

    // For shut_down(), which does not take the host lock: a process descriptor of the running
    // host (it names that process even after it has been reaped, so no other process can be
    // hit), guarded by its own lock.
    std::atomic<bool> shut_down_{false};
    std::mutex kill_lock_;
    std::intptr_t kill_handle_ = -1;
};

// The request line of `message` (an object of text members with "pdfPath" among them) with a
// "password" member added in its place among the names in ascending order, JSON-escaped. Built
// in one buffer reserved up front, so that no released buffer is left holding the password.
// Bytes that are not UTF-8 pass unchanged (the host reads them as U+FFFD).
std::string line_with_password(const nlohmann::json& message, const std::string& password);

// The folder expected to hold sidecar/host.mjs and node_modules. With the application's
// resource folder R: the first of R, R/"resources", R/"_up_" under which sidecar/host.mjs is a
// regular file. Otherwise the parent of the build-time source folder of the application
// package (or that folder when it has no parent).
std::filesystem::path host_root_search(const std::optional<std::filesystem::path>& resource_dir);
std::filesystem::path host_root_search(const std::optional<std::filesystem::path>& resource_dir,
                                       const std::filesystem::path& package_source_dir);

// The installed program's resource folder, <executable's folder>/../lib/quillmere, or nullopt
// when the executable cannot be located or that folder does not exist.
std::optional<std::filesystem::path> application_resource_dir();

}  // namespace quillmere
