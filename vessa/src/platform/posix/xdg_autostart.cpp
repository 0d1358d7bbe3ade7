/*
 * Manages a start-at-login entry in the XDG autostart folder. start must run first: it finds the
 * config folder, caches the executable path and fixes the entry's name and path, all under the
 * mutex that every later call also takes. enable builds the Exec value by quoting and escaping
 * each argument, checks it is UTF-8, and writes the entry through a temporary file and a rename;
 * disable removes the file and is_enabled checks that it exists.
 */
#include "platform/posix/xdg_autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "vessa/app_handle.h"
#include "vessa/os_error.h"
#include "vessa/process.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// True when `text` is well-formed UTF-8 without NUL.
bool is_utf8_text(std::string_view text) {
    // Each lead byte gives the number of continuation bytes and its payload bits; for example C3
    // A9 decodes as (0x03 << 6) | 0x29 = 0xE9, which passes the checks below.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned int code = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        // Rejects a sequence whose last continuation byte would lie past the end of the text.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        // Rejects overlong forms such as C0 80 (code 0 in two bytes), values above U+10FFFF and
        // UTF-16 surrogates.
        const bool overlong = (extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
                              (extra == 3 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Escapes a desktop-entry string value.
std::string string_value(std::string_view text) {
    // Only backslash, newline, tab and carriage return are escaped; every other byte, including
    // non-ASCII, passes through unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The temporary file sits beside the target, so the rename stays on one filesystem and replaces
// the target in one step; fsync comes first so the new name never points at unwritten data. Each
// failure after the open removes the temporary file.
Result<Done> write_whole_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        return Err{os_error_text(ec.value())};
    }
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd) {
        return Err{os_error_text(errno)};
    }
    if (auto written = write_all(fd.get(), text); !written) {
        fd.reset();
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Err{os_error_text(error)};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Err{os_error_text(error)};
    }
    return Done{};
}

}  // namespace

// For example, {"/opt/app", "--x y"} becomes "/opt/app" "--x y", each argument in quotes and
// separated by a space.
Result<std::string> desktop_exec_value(const std::vector<std::string>& command) {
    std::string exec;
    for (const auto& arg : command) {
        if (!is_utf8_text(arg)) {
            return Err{"a desktop entry cannot start a command that is not UTF-8 text: " + arg};
        }
        if (!exec.empty()) {
            exec += ' ';
        }
        exec += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                exec += '\\';
                exec += c;
            } else if (c == '%') {
                exec += "%%";
            } else {
                exec += c;
            }
        }
        exec += '"';
    }
    return string_value(exec);
}

std::string autostart_entry_text(std::string_view name, std::string_view exec_value) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    text += "Name=" + string_value(name) + "\n";
    // exec_value is inserted unchanged, so it must already be escaped as desktop_exec_value does.
    text += "Exec=" + std::string(exec_value) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

XdgAutostart::XdgAutostart(std::vector<std::string> args, std::optional<fs::path> executable)
    : args_(std::move(args)), executable_(std::move(executable)) {}

Result<ServiceStart> XdgAutostart::start(AppHandle& app) {
    auto config = app.known_folder(KnownFolder::Config);
    if (!config) {
        return Err{"no configuration folder for the login entry"};
    }
    // start may run again: the executable is resolved only once and cached, while the name and
    // path are replaced on each call.
    std::lock_guard lock(mutex_);
    if (!executable_) {
        executable_ = executable_path();
        if (!executable_) {
            return Err{"cannot find the running executable: " + os_error_text(errno)};
        }
    }
    name_ = app.context().product_name;
    // The entry is named after the application's identifier, so for identifier x it is
    // <config>/autostart/x.desktop.
    entry_path_ = *config / "autostart" / (app.context().identifier + ".desktop");
    return ServiceStart{};
}

bool XdgAutostart::invoke(AppHandle& /*app*/, const Invoke& call, const Responder& reply) {
    return answer_autostart_call(call, reply);
}

Result<Done> XdgAutostart::enable() {
    std::lock_guard lock(mutex_);
    if (entry_path_.empty() || !executable_) {
        return Err{"the start-at-login service has not been started"};
    }
    // The executable comes first and the stored args follow it in order.
    std::vector<std::string> command{executable_->string()};
    command.insert(command.end(), args_.begin(), args_.end());
    auto exec = desktop_exec_value(command);
    if (!exec) {
        return Err{exec.error()};
    }
    return write_whole_file(entry_path_, autostart_entry_text(name_, exec.value()));
}

Result<Done> XdgAutostart::disable() {
    std::lock_guard lock(mutex_);
    if (entry_path_.empty()) {
        return Err{"the start-at-login service has not been started"};
    }
    // A missing entry counts as already disabled, so disable succeeds when called twice.
    if (::unlink(entry_path_.c_str()) != 0 && errno != ENOENT) {
        return Err{os_error_text(errno)};
    }
    return Done{};
}

bool XdgAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // Before start, and on any filesystem error, this reports false.
    return !entry_path_.empty() && fs::is_regular_file(entry_path_, ec);
}

fs::path XdgAutostart::entry_path() const {
    std::lock_guard lock(mutex_);
    return entry_path_;
}

}  // namespace vessa
