#pragma once

// pid_t: the C runtime's process id type, on POSIX and on Windows alike.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/file_descriptor.h"
#include "vessa/os_error.h"
#include "vessa/result.h"

namespace vessa {

// A started process's id.
using ProcessId = pid_t;

// A pipe whose two ends are close-on-exec and never take descriptors 0 to 2, so that a child's
// dup2 onto its standard streams cannot clobber another pipe end.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Fails with the system's error text.
Result<Pipe> make_pipe();

// How to start a program. The child gets exactly the standard streams named here and no other
// descriptor, an empty signal mask and default handling of every signal, whatever the calling
// thread has set.
struct SpawnOptions {
    std::filesystem::path program;  // absolute
    // The whole argument vector; empty means just the program path.
    std::vector<std::string> argv;
    // Descriptors for the child's standard streams: -1 gives /dev/null for input and this
    // process's own stream for output and error.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Empty: this process's working folder.
    std::filesystem::path working_dir;
    // Variables added to, or replacing those in, the inherited environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // True: the child's environment is `extra_env` alone, nothing inherited.
    bool clear_env = false;
    // A process group of its own (a Ctrl-C typed in a terminal then reaches only this process),
    // or a session of its own (the child outlives this process's session and terminal).
    enum class Detach { none, process_group, session };
    Detach detach = Detach::none;
    // The child is killed (SIGKILL) when this process ends, however it ends, and is not started
    // at all when this process is already gone. Linux ties this to the calling thread: the child
    // is also killed when the thread that started it ends, so start it from one that outlives it.
    bool die_with_parent = false;
};

// Starts the program without waiting for it. Fails with the system's error text.
// On Windows the child runs without a console window and inherits only the three handles named
// here; `die_with_parent` puts it in a job object that kills it when this process ends; the
// process stays known by its id until it has been waited for.
Result<ProcessId> spawn_process(const SpawnOptions& options);

// How a process ended: its exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
    bool signaled = false;
    int value = 0;
};

// Asks, without waiting, whether a started process has ended: nullopt while it runs. Once it
// gave the status, the process is reaped and must not be asked again. Fails with the system's
// error text.
Result<std::optional<ExitStatus>> try_wait_process(ProcessId pid);

// Waits until a started process ends and reaps it. Fails with the system's error text.
Result<ExitStatus> wait_process(ProcessId pid);

// Kills a started process that has not been reaped (SIGKILL; TerminateProcess on Windows).
// Errors are ignored: the process may have ended already.
void kill_process(ProcessId pid);

// Writes all of `data` to a pipe; a reader that has gone gives an error ("Broken pipe …") rather
// than a SIGPIPE that would end this process. Nothing else in the process is affected. Returns
// the system's error text on failure.
std::optional<std::string> write_to_pipe(int fd, std::string_view data);

// A handle that names one started process even after it has been reaped (a process descriptor
// on Linux, a process handle on Windows), so that a kill through it never hits another process.
// -1 where the system offers none.
std::intptr_t open_process_handle(ProcessId pid);
// Kills the process through such a handle; errors are ignored.
void kill_by_process_handle(std::intptr_t handle);
void close_process_handle(std::intptr_t handle);

// The running program's own executable file; nothing when the system cannot tell, and then
// errno (GetLastError() on Windows) says why.
std::optional<std::filesystem::path> executable_path();

// Kills every child process of this one at once, without taking any lock: for a program that
// must end now (a second Ctrl-C) while another thread waits on a child. Returns the ids of the
// processes it killed, where the system names them (none on Windows, which ends them all through
// their job object).
std::vector<ProcessId> kill_child_processes();

// This process's id.
ProcessId current_process_id();

// True while process `pid` runs; a process that has ended but not yet been reaped has stopped
// running, and so has one that cannot be found.
bool process_is_running(ProcessId pid);

}  // namespace vessa
