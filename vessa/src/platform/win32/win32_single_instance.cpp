// Single instance on Windows: a named mutex as the instance lock and a named pipe for the
// hand-over, one JSON line {"args": […], "cwd": "…"} answered by "ok".
#include "platform/win32/win32_single_instance.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <chrono>
#include <optional>
#include <vector>

#include "win32_instance_channel.h"
#include "win32_text.h"

namespace vessa {
namespace {

constexpr DWORD kConnectWaitMs = 2000;
// A hand-over request is a few paths; anything longer is not one of ours.
constexpr std::size_t kMaxRequest = 256 * 1024;

// The user a process runs as, as its token's SID bytes; nothing when it cannot be read.
std::optional<std::vector<unsigned char>> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return std::nullopt;
    }
    win32::UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

std::optional<std::string> own_sid_text() {
    auto user = process_user(::GetCurrentProcess());
    if (!user) {
        return std::nullopt;
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(static_cast<PSID>(user->data()), &text)) {
        return std::nullopt;
    }
    std::string sid = win32::narrow(text);
    ::LocalFree(text);
    return sid;
}

// True when the process serving `pipe` runs as this process's user.
bool server_is_same_user(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) {
        return false;
    }
    win32::UniqueHandle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!server) {
        return false;
    }
    const auto theirs = process_user(server.get());
    return theirs && theirs == process_user(::GetCurrentProcess());
}

// Reads one line (without its "\n"); nothing on a read error, an end before the line or a line
// longer than kMaxRequest.
std::optional<std::string> read_line(HANDLE pipe) {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') {
            return line;
        }
        if (line.size() >= kMaxRequest) {
            return std::nullopt;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

HANDLE create_pipe(const std::string& pipe_name, bool first) {
    return ::CreateNamedPipeW(
        win32::widen(pipe_name).c_str(),
        PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

}  // namespace

namespace win32 {

InstanceChannel::~InstanceChannel() {
    stop_listening();
    release();
}

Result<Done> InstanceChannel::open(const std::string& identifier) {
    const auto sid = own_sid_text();
    if (!sid) {
        return Err{"single instance: the user's SID is unknown: " + error_text(::GetLastError())};
    }
    const std::string key = identifier + "-" + *sid;
    mutex_name_ = "Local\\" + key + ".lock";
    pipe_name_ = "\\\\.\\pipe\\" + key + ".instance";
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, widen(mutex_name_).c_str());
    if (mutex == nullptr) {
        return Err{"single instance: " + mutex_name_ + ": " + error_text(::GetLastError())};
    }
    mutex_ = mutex;
    return Done{};
}

Result<bool> InstanceChannel::try_lock() {
    const DWORD waited = ::WaitForSingleObject(mutex_, 0);
    // An abandoned mutex is one whose holder ended without letting go: ours now.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        locked_ = true;
        return true;
    }
    if (waited == WAIT_TIMEOUT) {
        return false;
    }
    return Err{"single instance: " + mutex_name_ + ": " + error_text(::GetLastError())};
}

void InstanceChannel::release() {
    if (mutex_ != nullptr) {
        if (locked_) {
            ::ReleaseMutex(mutex_);
        }
        ::CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    locked_ = false;
}

std::optional<Result<Done>> InstanceChannel::send(const std::string& line) {
    const std::wstring name = widen(pipe_name_);
    // Identification only: the serving process may not act as this user.
    UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                    nullptr));
    if (!pipe) {
        if (::GetLastError() == ERROR_PIPE_BUSY && ::WaitNamedPipeW(name.c_str(), kConnectWaitMs)) {
            return send(line);
        }
        return std::nullopt;
    }
    if (!server_is_same_user(pipe.get())) {
        return Result<Done>(Err{"single instance: " + pipe_name_ + " is served by another user"});
    }
    win32::write_all(pipe.get(), line + "\n");
    read_line(pipe.get());
    return Result<Done>(Done{});
}

Result<Done> InstanceChannel::listen(RequestSink sink) {
    if (server_.joinable()) {
        return Done{};
    }
    // The first instance of the pipe must be ours: a pipe of that name made by anyone else
    // fails here instead of taking the launches. Holding the lock, no instance of ours serves
    // it, so a pipe that already exists is someone else's (checked as well as asked of the
    // system, which not every implementation of the flag enforces).
    const std::wstring name = widen(pipe_name_);
    if (::WaitNamedPipeW(name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Err{"single instance: cannot listen on " + pipe_name_ +
                   ": another process serves it"};
    }
    HANDLE first = create_pipe(pipe_name_, true);
    if (first == INVALID_HANDLE_VALUE) {
        return Err{"single instance: cannot listen on " + pipe_name_ + ": " +
                   error_text(::GetLastError())};
    }
    sink_ = std::move(sink);
    stopping_ = false;
    server_ = std::thread([this, first] { serve(first); });
    return Done{};
}

void InstanceChannel::serve(void* first_pipe) {
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag = true; }
    } ended{served_};
    HANDLE pipe = first_pipe;
    while (pipe != INVALID_HANDLE_VALUE) {
        const bool connected =
            ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (stopping_) {
            ::CloseHandle(pipe);
            return;
        }
        if (connected) {
            if (auto line = read_line(pipe); line && sink_ && sink_(*line)) {
                win32::write_all(pipe, "ok\n");
                ::FlushFileBuffers(pipe);
            }
            ::DisconnectNamedPipe(pipe);
        }
        ::CloseHandle(pipe);
        pipe = create_pipe(pipe_name_, false);
    }
}

void InstanceChannel::stop_listening() {
    if (!server_.joinable()) {
        return;
    }
    stopping_ = true;
    // The server waits in ConnectNamedPipe: a connection of our own ends the wait (tried again
    // while the pipe is busy with a launch or between two instances).
    while (!served_) {
        UniqueHandle wake(::CreateFileW(widen(pipe_name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        if (!wake) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            break;
        }
    }
    server_.join();
    served_ = false;
}

}  // namespace win32

Win32SingleInstance::Win32SingleInstance(SecondLaunchHandler handler)
    : ChannelSingleInstance(std::make_unique<win32::InstanceChannel>(), std::move(handler)) {}

std::string Win32SingleInstance::mutex_name() const {
    return static_cast<const win32::InstanceChannel&>(channel()).lock_name();
}

std::string Win32SingleInstance::pipe_name() const {
    return static_cast<const win32::InstanceChannel&>(channel()).pipe_name();
}

}  // namespace vessa
