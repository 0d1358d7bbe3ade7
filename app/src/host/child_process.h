#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/unique_fd.h"
#include "util/result.h"
#include "vessa/process.h"

namespace quillmere {

// How a child process ended: an exit code or a terminating signal.
struct ProcessExit {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int value = 0;

    // "exit N" (N as a signed 32-bit decimal) or "signal N".
    std::string text() const;
};

// "exit N" for a raw exit code, written as a signed 32-bit decimal (0xC0000005 gives
// "exit -1073741819").
std::string exit_code_text(std::uint32_t code);

// What to start: an absolute program path, its arguments (argv[0] is the program path), the
// working folder and variables added to (or replacing those in) the inherited environment.
struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    std::vector<std::pair<std::string, std::string>> extra_env;
};

// A child process whose standard input, output and error are pipes. The parent's pipe ends
// are close-on-exec, and the child inherits no other descriptors. The child is killed when this
// process ends or when the thread that spawned it ends, so spawn it from a long-lived thread.
// Destroying a ChildProcess that has not been waited for does not kill it: a detached thread reaps
// it when it ends.
class ChildProcess {
  public:
    // Fails with the system's error text when a pipe cannot be made or the program cannot
    // be started; nothing is left behind then.
    static Result<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess() = default;  // no process

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    vessa::ProcessId pid() const { return pid_; }

    // Each pipe end can be taken once; later calls give nullopt.
    std::optional<UniqueFd> take_stdin();
    std::optional<UniqueFd> take_stdout();
    std::optional<UniqueFd> take_stderr();

    // Asks, without waiting, whether the process has ended: nullopt while it runs. The
    // system's error text when the check itself fails.
    Result<std::optional<ProcessExit>> try_wait();

    // Sends SIGKILL (unless the process was already reaped) and waits for it to end.
    void kill_and_wait();

  private:
    ChildProcess(vessa::ProcessId pid, UniqueFd in, UniqueFd out, UniqueFd err);

    vessa::ProcessId pid_ = -1;
    std::optional<ProcessExit> exit_;
    std::optional<UniqueFd> stdin_;
    std::optional<UniqueFd> stdout_;
    std::optional<UniqueFd> stderr_;
};

}  // namespace quillmere
