// Single instance on Windows: a named mutex as the instance lock and a named pipe for the
// hand-over, one JSON line {"args": […], "cwd": "…"} answered by "ok".
#include "vessa/win32_single_instance.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "vessa/app_handle.h"
#include "vessa/path_text.h"
#include "win32_text.h"

namespace vessa {
namespace {

// How long a launch waits for an instance that holds the lock but does not listen (quitting).
constexpr auto kLockWait = std::chrono::seconds(20);
constexpr auto kLockRetry = std::chrono::milliseconds(50);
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

bool write_all(HANDLE pipe, const std::string& data) {
    DWORD written = 0;
    return ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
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

// Hands this launch to the instance serving `pipe_name`. Nothing when nobody serves it now.
std::optional<Result<ServiceStart>> hand_over(AppHandle& app, const std::string& pipe_name) {
    const std::wstring name = win32::widen(pipe_name);
    // Identification only: the serving process may not act as this user.
    win32::UniqueHandle pipe(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        if (::GetLastError() == ERROR_PIPE_BUSY && ::WaitNamedPipeW(name.c_str(), kConnectWaitMs)) {
            return hand_over(app, pipe_name);
        }
        return std::nullopt;
    }
    if (!server_is_same_user(pipe.get())) {
        return Result<ServiceStart>(
            Err{"single instance: " + pipe_name + " is served by another user"});
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const nlohmann::json request = {{"args", app.args()},
                                    {"cwd", ec ? std::string() : path_to_utf8(cwd)}};
    write_all(pipe.get(),
              request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    // The answer only says that the request arrived; the launch has been handed over either way
    // once the running instance accepted the connection.
    read_line(pipe.get());
    return Result<ServiceStart>(ServiceStart{true, 0});
}

HANDLE create_pipe(const std::string& pipe_name, bool first) {
    return ::CreateNamedPipeW(
        win32::widen(pipe_name).c_str(),
        PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

}  // namespace

Win32SingleInstance::Win32SingleInstance(SecondLaunchHandler handler)
    : handler_(std::move(handler)) {}

Win32SingleInstance::~Win32SingleInstance() {
    stop_listening();
    if (mutex_ != nullptr) {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
    }
}

Result<ServiceStart> Win32SingleInstance::start(AppHandle& app) {
    if (mutex_ != nullptr) {
        // Started again after stop_listening (an update that could not start the new program).
        auto listening = listen(app);
        if (!listening) {
            return Err{listening.error()};
        }
        return ServiceStart{};
    }
    const auto sid = own_sid_text();
    if (!sid) {
        return Err{"single instance: the user's SID is unknown: " +
                   win32::error_text(::GetLastError())};
    }
    const std::string key = app.context().identifier + "-" + *sid;
    mutex_name_ = "Local\\" + key + ".lock";
    pipe_name_ = "\\\\.\\pipe\\" + key + ".instance";
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::widen(mutex_name_).c_str());
    if (mutex == nullptr) {
        return Err{"single instance: " + mutex_name_ + ": " + win32::error_text(::GetLastError())};
    }

    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(mutex, 0);
        // An abandoned mutex is one whose holder ended without letting go: ours now.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            mutex_ = mutex;
            auto listening = listen(app);
            if (!listening) {
                ::ReleaseMutex(mutex_);
                ::CloseHandle(mutex_);
                mutex_ = nullptr;
                return Err{listening.error()};
            }
            return ServiceStart{};
        }
        if (waited != WAIT_TIMEOUT) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(mutex);
            return Err{"single instance: " + mutex_name_ + ": " + win32::error_text(error)};
        }
        // An instance holds the lock: hand over to it, or, while it does not listen (it is
        // quitting, or still starting), wait for it.
        if (auto handed = hand_over(app, pipe_name_)) {
            ::CloseHandle(mutex);
            return std::move(*handed);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::CloseHandle(mutex);
            return Err{"single instance: another instance holds " + mutex_name_ +
                       " but does not answer"};
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

Result<Done> Win32SingleInstance::listen(AppHandle& app) {
    if (server_.joinable()) {
        return Done{};
    }
    // The first instance of the pipe must be ours: a pipe of that name made by anyone else
    // fails here instead of taking the launches. Holding the lock, no instance of ours serves
    // it, so a pipe that already exists is someone else's (checked as well as asked of the
    // system, which not every implementation of the flag enforces).
    const std::wstring name = win32::widen(pipe_name_);
    if (::WaitNamedPipeW(name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Err{"single instance: cannot listen on " + pipe_name_ +
                   ": another process serves it"};
    }
    HANDLE first = create_pipe(pipe_name_, true);
    if (first == INVALID_HANDLE_VALUE) {
        return Err{"single instance: cannot listen on " + pipe_name_ + ": " +
                   win32::error_text(::GetLastError())};
    }
    stopping_ = false;
    server_ = std::thread([this, app = &app, first] { serve(app, first); });
    return Done{};
}

void Win32SingleInstance::serve(AppHandle* app, void* first_pipe) {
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
            if (auto line = read_line(pipe)) {
                const auto request = nlohmann::json::parse(*line, nullptr, false);
                if (request.is_object() && request.value("args", nlohmann::json()).is_array()) {
                    SecondLaunch launch;
                    for (const auto& arg : request.at("args")) {
                        if (arg.is_string()) {
                            launch.args.push_back(arg.get<std::string>());
                        }
                    }
                    launch.working_folder = request.value("cwd", std::string());
                    write_all(pipe, "ok\n");
                    ::FlushFileBuffers(pipe);
                    app->run_on_main_thread([this, app, launch = std::move(launch)] {
                        if (handler_) {
                            handler_(*app, launch);
                        }
                    });
                }
            }
            ::DisconnectNamedPipe(pipe);
        }
        ::CloseHandle(pipe);
        pipe = create_pipe(pipe_name_, false);
    }
}

void Win32SingleInstance::stop_listening() {
    if (!server_.joinable()) {
        return;
    }
    stopping_ = true;
    // The server waits in ConnectNamedPipe: a connection of our own ends the wait (tried again
    // while the pipe is busy with a launch or between two instances).
    while (!served_) {
        win32::UniqueHandle wake(::CreateFileW(win32::widen(pipe_name_).c_str(),
                                               GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        if (!wake) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            break;
        }
    }
    server_.join();
    served_ = false;
}

void Win32SingleInstance::stop(AppHandle& /*app*/) {
    stop_listening();
    if (mutex_ != nullptr) {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

}  // namespace vessa
