// Start at login on Windows: one string value under the user's Run key.
#include "platform/win32/run_key_autostart.h"

#include <windows.h>

#include "vessa/app_handle.h"
#include "vessa/path_text.h"
#include "vessa/process.h"
#include "win32_text.h"

namespace vessa {
namespace {

// One argument quoted the way CommandLineToArgvW reads it back; the program is always quoted.
void append_argument(std::string& line, const std::string& arg, bool always_quote) {
    if (!line.empty()) {
        line.push_back(' ');
    }
    // With always_quote set, an argument is quoted even when it needs no quoting, so C:\app.exe
    // becomes "C:\app.exe".
    if (!always_quote && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more is added, so a\"b is written as
        // "a\\\"b". Backslashes elsewhere are kept as they are.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
}

}  // namespace

// Only the first element, the program, is always quoted. For example {C:\App\v.exe, --hidden}
// gives "C:\App\v.exe" --hidden.
std::string windows_command_line(const std::vector<std::string>& command) {
    std::string line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        append_argument(line, command[i], i == 0);
    }
    return line;
}

// An empty executable is filled in by start from the running executable. key is the registry path
// under HKEY_CURRENT_USER.
RunKeyAutostart::RunKeyAutostart(std::vector<std::string> args,
                                 std::optional<std::filesystem::path> executable, std::string key)
    : args_(std::move(args)), executable_(std::move(executable)), key_(std::move(key)) {}

// Must run before enable, disable or is_enabled, which refuse or answer false until name_ holds
// the app's identifier, the registry value name.
Result<ServiceStart> RunKeyAutostart::start(AppHandle& app) {
    std::lock_guard lock(mutex_);
    if (!executable_) {
        executable_ = executable_path();
        if (!executable_) {
            return Err{"cannot find the running executable: " +
                       win32::error_text(::GetLastError())};
        }
    }
    name_ = app.context().identifier;
    return ServiceStart{};
}

bool RunKeyAutostart::invoke(AppHandle& /*app*/, const Invoke& call, const Responder& reply) {
    return answer_autostart_call(call, reply);
}

// RegCreateKeyExW opens the key, or creates it if it is missing. The command is built afresh from
// the executable and args_ on every call.
Result<Done> RunKeyAutostart::enable() {
    std::lock_guard lock(mutex_);
    if (name_.empty() || !executable_) {
        return Err{"the start-at-login service has not been started"};
    }
    std::vector<std::string> command{path_to_utf8(*executable_)};
    command.insert(command.end(), args_.begin(), args_.end());
    const std::wstring data = win32::widen(windows_command_line(command));
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, win32::widen(key_).c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return Err{"could not open the login key: " +
                   win32::error_text(static_cast<DWORD>(status))};
    }
    // The REG_SZ size is counted in bytes and includes the terminating null, so a 20-character
    // command takes 42 bytes.
    status = ::RegSetValueExW(key, win32::widen(name_).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return Err{"could not write the login entry: " +
                   win32::error_text(static_cast<DWORD>(status))};
    }
    return Done{};
}

Result<Done> RunKeyAutostart::disable() {
    std::lock_guard lock(mutex_);
    if (name_.empty()) {
        return Err{"the start-at-login service has not been started"};
    }
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::widen(key_).c_str(),
                                                win32::widen(name_).c_str());
    // A value that is already absent counts as success, so disabling twice gives no error.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return Err{"could not remove the login entry: " +
                   win32::error_text(static_cast<DWORD>(status))};
    }
    return Done{};
}

bool RunKeyAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    if (name_.empty()) {
        return false;
    }
    // Only the presence of a string value is checked, not whether it still names this executable.
    return ::RegGetValueW(HKEY_CURRENT_USER, win32::widen(key_).c_str(),
                          win32::widen(name_).c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                          nullptr) == ERROR_SUCCESS;
}

std::string RunKeyAutostart::value_name() const {
    // Every public member takes mutex_, so the name is read consistently with start.
    std::lock_guard lock(mutex_);
    return name_;
}

}  // namespace vessa
