// Processes and pipes on Windows: CRT descriptors over anonymous pipes, CreateProcessW with an
// explicit list of inherited handles, and one job object that takes the children marked
// `die_with_parent` down with this process.
#include "vessa/process.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "win32_text.h"

namespace vessa {
namespace {

// Handles of the started processes by id, until they are reaped: holding the handle keeps the
// id from being reused meanwhile.
std::mutex processes_mutex;
// spawn_process fills the map and reap empties it through forget_process. The wait, kill and
// handle functions look ids up here, so an id missing from the map is treated as no child of this
// process.
std::map<pid_t, HANDLE> processes;

// Returns the handle the map still owns, not a duplicate, so the caller must not close it.
HANDLE process_handle(pid_t pid) {
    std::lock_guard lock(processes_mutex);
    const auto it = processes.find(pid);
    return it == processes.end() ? nullptr : it->second;
}

// Closing the handle lets the system reuse the id, so this runs only after reap has read the exit
// code.
void forget_process(pid_t pid) {
    std::lock_guard lock(processes_mutex);
    const auto it = processes.find(pid);
    if (it != processes.end()) {
        ::CloseHandle(it->second);
        processes.erase(it);
    }
}

// The job of the children that end with this process: the system closes its only handle when
// this process ends, which kills them.
HANDLE kill_on_close_job() {
    // The job is made once, on first use, even with concurrent callers, and no code here closes
    // it. A null result means making or configuring the job failed, and every later call sees that
    // same null.
    static const HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            // Without the kill-on-close limit the job would only group processes, so a job whose
            // limit cannot be set is discarded instead.
            if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                           sizeof limits)) {
                ::CloseHandle(created);
                created = nullptr;
            }
        }
        return created;
    }();
    return job;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) {
        line.push_back(L' ');
    }
    // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty
    // argument is quoted as "" so that it is not lost.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The inherited environment (none when `clear`) with the requested variables replaced or added
// (names compare without regard to case, as Windows does), as a block for
// CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra,
                               bool clear) {
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [name, value] : extra) {
        wide.emplace_back(win32::widen(name), win32::widen(value));
    }
    std::wstring block;
    // The inherited block holds name=value entries, each ended by a null, and an empty entry ends
    // the whole block, which is where the loop stops.
    if (wchar_t* inherited = clear ? nullptr : ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            bool replaced = false;
            for (const auto& [name, value] : wide) {
                // An inherited entry is dropped when its text up to the '=' matches a requested
                // name, ignoring case, so PATH in extra replaces an inherited Path. The length
                // test keeps the comparison inside the entry.
                if (text.size() > name.size() && text[name.size()] == L'=' &&
                    ::CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                           static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                block.append(text).push_back(L'\0');
            }
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    // Requested variables follow the kept inherited ones in the order given, so a name given twice
    // in extra appears twice.
    for (const auto& [name, value] : wide) {
        block.append(name).append(L"=").append(value).push_back(L'\0');
    }
    // This null ends the block after the last entry's own null. When there are no entries at all,
    // the string's own terminator supplies the second null.
    block.push_back(L'\0');
    return block;
}

// An inheritable duplicate of a handle, for the child only; closed when this goes.
class InheritableHandle {
  public:
    InheritableHandle() = default;
    // A null or INVALID_HANDLE_VALUE source leaves an empty holder with no error, so an absent
    // standard handle is simply not passed on.
    explicit InheritableHandle(HANDLE source) {
        if (source == nullptr || source == INVALID_HANDLE_VALUE) {
            return;
        }
        const HANDLE self = ::GetCurrentProcess();
        // The duplicate lives in this same process with the inherit flag set, and the source
        // handle keeps its own flags. On failure the error is recorded and get() returns null.
        if (!::DuplicateHandle(self, source, self, &handle_, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            error_ = ::GetLastError();
            handle_ = nullptr;
        }
    }
    ~InheritableHandle() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    InheritableHandle(const InheritableHandle&) = delete;
    InheritableHandle& operator=(const InheritableHandle&) = delete;
    // Swapping hands the old handle to the moved-from object, and that object's destructor closes
    // it.
    InheritableHandle& operator=(InheritableHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        std::swap(error_, other.error_);
        return *this;
    }

    HANDLE get() const { return handle_; }
    DWORD error() const { return error_; }

  private:
    HANDLE handle_ = nullptr;
    DWORD error_ = 0;
};

HANDLE os_handle(int fd) {
    // _get_osfhandle returns -1 for a descriptor that is not open. Cast to a handle, -1 equals
    // INVALID_HANDLE_VALUE, which InheritableHandle skips.
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The exit code must be read before forget_process closes the handle. A child ended by
// TerminateProcess in this file reports code 1.
Result<ExitStatus> reap(pid_t pid, HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) {
        return Err{win32::error_text(::GetLastError())};
    }
    forget_process(pid);
    return ExitStatus{false, static_cast<int>(code)};
}

}  // namespace

// 65536 is the buffer size, in bytes, suggested for the pipe.
Result<Pipe> make_pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Not inheritable: a child gets its ends only as duplicates named in its handle list.
    if (!::CreatePipe(&read_end, &write_end, nullptr, 65536)) {
        return Err{win32::error_text(::GetLastError())};
    }
    const int read_fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
    if (read_fd < 0) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return Err{os_error_text(errno)};
    }
    Pipe pipe;
    pipe.read.reset(read_fd);
    const int write_fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    // Only write_end is closed here, because read_end now belongs to read_fd, which pipe.read
    // holds.
    if (write_fd < 0) {
        ::CloseHandle(write_end);
        return Err{os_error_text(errno)};
    }
    pipe.write.reset(write_fd);
    return pipe;
}

Result<pid_t> spawn_process(const SpawnOptions& options) {
    // With no stdin descriptor the child reads from NUL. That handle is opened inheritable, so it
    // needs no duplicate, and it is closed here after CreateProcessW.
    HANDLE null_input = nullptr;
    if (options.stdin_fd < 0) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        null_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
        if (null_input == INVALID_HANDLE_VALUE) {
            return Err{win32::error_text(::GetLastError())};
        }
    }
    InheritableHandle input(options.stdin_fd >= 0 ? os_handle(options.stdin_fd) : nullptr);
    InheritableHandle output(options.stdout_fd >= 0 ? os_handle(options.stdout_fd)
                                                    : ::GetStdHandle(STD_OUTPUT_HANDLE));
    InheritableHandle error;
    // When stderr and stdout name the same descriptor, no second duplicate is made and hStdError
    // reuses the output handle. A negative stderr_fd stands for this process's own standard error.
    if (options.stderr_fd < 0 || options.stderr_fd != options.stdout_fd) {
        error = InheritableHandle(options.stderr_fd >= 0 ? os_handle(options.stderr_fd)
                                                         : ::GetStdHandle(STD_ERROR_HANDLE));
    }
    // Any failed duplicate aborts the spawn; each holder closes on scope exit whatever it did
    // duplicate.
    for (const InheritableHandle* h : {&input, &output, &error}) {
        if (h->error() != 0) {
            if (null_input != nullptr) {
                ::CloseHandle(null_input);
            }
            return Err{win32::error_text(h->error())};
        }
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input != nullptr ? null_input : input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get() != nullptr ? error.get() : output.get();

    // Exactly these handles reach the child, whatever else is inheritable in this process.
    std::vector<HANDLE> inherited;
    // Each handle is listed once, so an output handle shared with stderr appears a single time,
    // and null handles are left out.
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                     startup.StartupInfo.hStdError}) {
        if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    DWORD failure = 0;
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        failure = ::GetLastError();
    } else if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            inherited.data(), inherited.size() * sizeof(HANDLE),
                                            nullptr, nullptr)) {
        failure = ::GetLastError();
    }
    startup.lpAttributeList = list;

    std::wstring command_line;
    // The first word is argv[0] when one is given, else the program path. The program itself is
    // always passed separately as the application name, so argv[0] only names it to the child.
    append_quoted(command_line, options.argv.empty() ? options.program.native()
                                                     : win32::widen(options.argv.front()));
    for (std::size_t i = 1; i < options.argv.size(); ++i) {
        append_quoted(command_line, win32::widen(options.argv[i]));
    }
    std::wstring environment = environment_block(options.extra_env, options.clear_env);
    // CREATE_SUSPENDED holds the child until the job assignment below. CREATE_NO_WINDOW keeps a
    // console program from opening a console window.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                  CREATE_SUSPENDED;
    if (options.detach == SpawnOptions::Detach::process_group) {
        flags |= CREATE_NEW_PROCESS_GROUP;
    } else if (options.detach == SpawnOptions::Detach::session) {
        // The session mode also asks to leave any job this process is in, which the system allows
        // only when that job permits breakaway.
        flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW is tried only if the attribute list was built; otherwise failure already
    // holds the reason.
    if (failure == 0 &&
        !::CreateProcessW(options.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          flags, environment.data(),
                          options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                          &startup.StartupInfo, &info)) {
        failure = ::GetLastError();
    }
    if (size != 0 && failure != ERROR_INSUFFICIENT_BUFFER) {
        ::DeleteProcThreadAttributeList(list);
    }
    if (null_input != nullptr) {
        ::CloseHandle(null_input);
    }
    if (failure != 0) {
        return Err{win32::error_text(failure)};
    }
    // Into the job before it runs a single instruction, so that no grandchild escapes it.
    if (options.die_with_parent) {
        // If the job cannot be made or joined, the suspended child is terminated before it has
        // run, so it never runs outside the job.
        const HANDLE job = kill_on_close_job();
        if (job == nullptr || !::AssignProcessToJobObject(job, info.hProcess)) {
            failure = job == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError();
            ::TerminateProcess(info.hProcess, 1);
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
            return Err{win32::error_text(failure)};
        }
    }
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    // The process handle stays in processes under the lock until reap. The thread handle was
    // already released.
    const auto pid = static_cast<pid_t>(info.dwProcessId);
    std::lock_guard lock(processes_mutex);
    processes[pid] = info.hProcess;
    return pid;
}

Result<std::optional<ExitStatus>> try_wait_process(pid_t pid) {
    const HANDLE process = process_handle(pid);
    if (process == nullptr) {
        return Err{os_error_text(ECHILD)};
    }
    // A zero timeout only polls: WAIT_TIMEOUT means the child still runs and gives an empty
    // optional, not an error.
    const DWORD waited = ::WaitForSingleObject(process, 0);
    if (waited == WAIT_TIMEOUT) {
        return std::optional<ExitStatus>();
    }
    if (waited != WAIT_OBJECT_0) {
        return Err{win32::error_text(::GetLastError())};
    }
    auto status = reap(pid, process);
    if (!status) {
        return Err{status.error()};
    }
    return std::optional<ExitStatus>(status.value());
}

Result<ExitStatus> wait_process(pid_t pid) {
    const HANDLE process = process_handle(pid);
    if (process == nullptr) {
        return Err{os_error_text(ECHILD)};
    }
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return Err{win32::error_text(::GetLastError())};
    }
    return reap(pid, process);
}

// An unknown or already reaped id is ignored. A terminated child exits with code 1 and must still
// be reaped by wait_process or try_wait_process.
void kill_process(pid_t pid) {
    if (const HANDLE process = process_handle(pid)) {
        ::TerminateProcess(process, 1);
    }
}

std::optional<std::string> write_to_pipe(int fd, std::string_view data) {
    const HANDLE pipe = os_handle(fd);
    while (!data.empty()) {
        DWORD written = 0;
        // Each WriteFile is capped at 1 MiB (1u << 20 bytes). Whatever was written is removed from
        // data, so a partial write is continued from where it stopped.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        if (!::WriteFile(pipe, data.data(), chunk, &written, nullptr)) {
            return win32::error_text(::GetLastError());
        }
        data.remove_prefix(written);
    }
    return std::nullopt;
}

// Returns a separate, non-inheritable handle with terminate access only, which stays valid after
// the child is reaped. The result is -1 when the id is unknown or duplication fails, and the
// caller releases it with close_process_handle.
std::intptr_t open_process_handle(pid_t pid) {
    const HANDLE process = process_handle(pid);
    HANDLE duplicate = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (process == nullptr ||
        !::DuplicateHandle(self, process, self, &duplicate, PROCESS_TERMINATE, FALSE, 0)) {
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(duplicate);
}

void kill_by_process_handle(std::intptr_t handle) {
    ::TerminateProcess(reinterpret_cast<HANDLE>(handle), 1);
}

void close_process_handle(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

ProcessId current_process_id() {
    return ::_getpid();
}

// GetModuleFileNameW returns the buffer size when it cut the name off. In that case the buffer
// doubles (260, 520, 1040 and so on) and the call is repeated.
std::optional<std::filesystem::path> executable_path() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            return std::nullopt;
        }
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

// Ends every process in the kill-on-close job at once: children spawned with die_with_parent and
// any of their descendants still in the job. The returned list is always empty here.
std::vector<pid_t> kill_child_processes() {
    if (const HANDLE job = kill_on_close_job()) {
        ::TerminateJobObject(job, 1);
    }
    return {};
}

bool process_is_running(pid_t pid) {
    // Zero and negative ids never count as running.
    if (pid <= 0) {
        return false;
    }
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // A process of another user cannot be opened but runs all the same.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    // GetExitCodeProcess reports STILL_ACTIVE while the process has not ended.
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

}  // namespace vessa
