#include "host/child_process.h"

#include <cstdint>
#include <system_error>
#include <thread>

#include "util/text.h"
#include "vessa/path_text.h"

namespace quillmere {

namespace {

// SIGKILL's number, the same on every POSIX system.
constexpr int kKillSignal = 9;

ProcessExit from_status(const vessa::ExitStatus& status) {
    return {status.signaled ? ProcessExit::Kind::signaled : ProcessExit::Kind::exited,
            status.value};
}

}  // namespace

std::string ProcessExit::text() const {
    if (kind == Kind::signaled) {
        return "signal " + std::to_string(value);
    }
    return exit_code_text(static_cast<std::uint32_t>(value));
}

std::string exit_code_text(std::uint32_t code) {
    return "exit " + std::to_string(static_cast<std::int32_t>(code));
}

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    auto in = vessa::make_pipe();
    if (!in) {
        return Err{in.error()};
    }
    auto out = vessa::make_pipe();
    if (!out) {
        return Err{out.error()};
    }
    auto err = vessa::make_pipe();
    if (!err) {
        return Err{err.error()};
    }
    vessa::SpawnOptions options;
    options.program = request.program;
    options.argv.push_back(vessa::path_to_utf8(request.program));
    options.argv.insert(options.argv.end(), request.args.begin(), request.args.end());
    options.stdin_fd = in.value().read.get();
    options.stdout_fd = out.value().write.get();
    options.stderr_fd = err.value().write.get();
    options.working_dir = request.working_dir;
    options.extra_env = request.extra_env;
    // Its own process group: a Ctrl-C typed in a terminal reaches our process, which decides
    // what happens to the host, not the host directly.
    options.detach = vessa::SpawnOptions::Detach::process_group;
    // However this process ends (killed, crashed), the host ends with it and cannot go on
    // reading or writing files for nobody.
    options.die_with_parent = true;
    auto pid = vessa::spawn_process(options);
    if (!pid) {
        return Err{pid.error()};
    }
    // The child's ends close here with the pipes; the parent keeps its own.
    return ChildProcess(pid.value(), std::move(in.value().write), std::move(out.value().read),
                        std::move(err.value().read));
}

ChildProcess::ChildProcess(vessa::ProcessId pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(other.exit_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
    other.stdin_.reset();
    other.stdout_.reset();
    other.stderr_.reset();
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || exit_) {
        return;
    }
    // Not killed and not yet reaped: reap it whenever it ends so no zombie stays behind.
    try {
        std::thread([pid = pid_] { (void)vessa::wait_process(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process stays a zombie after it ends.
    }
}

std::optional<UniqueFd> ChildProcess::take_stdin() {
    return std::exchange(stdin_, std::nullopt);
}

std::optional<UniqueFd> ChildProcess::take_stdout() {
    return std::exchange(stdout_, std::nullopt);
}

std::optional<UniqueFd> ChildProcess::take_stderr() {
    return std::exchange(stderr_, std::nullopt);
}

Result<std::optional<ProcessExit>> ChildProcess::try_wait() {
    if (exit_) {
        return std::optional<ProcessExit>(exit_);
    }
    auto status = vessa::try_wait_process(pid_);
    if (!status) {
        return Err{status.error()};
    }
    if (!status.value()) {
        return std::optional<ProcessExit>();
    }
    exit_ = from_status(*status.value());
    return std::optional<ProcessExit>(exit_);
}

void ChildProcess::kill_and_wait() {
    if (pid_ <= 0 || exit_) {
        return;
    }
    vessa::kill_process(pid_);
    auto status = vessa::wait_process(pid_);
    // A failed wait still counts as reaped: the process cannot be waited for any more.
    exit_ = status ? from_status(status.value())
                   : ProcessExit{ProcessExit::Kind::signaled, kKillSignal};
}

}  // namespace quillmere
