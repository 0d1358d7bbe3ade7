// Operating-system file work of the settings store on Windows: reads through one handle, atomic
// replacement by a flushed temporary file and MoveFileExW, set-aside without replacing.
#include "state/file_io.h"

#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "vessa/os_error.h"
#include "vessa/path_text.h"
#include "vessa/win32_handle.h"

namespace vessa::tray_base::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

vessa::Result<vessa::Done> last_error() {
    return vessa::Err{vessa::system_error_text(::GetLastError())};
}

// Attributes of the file itself (a link is followed); INVALID_FILE_ATTRIBUTES when it is missing.
DWORD attributes_of(const fs::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

bool is_regular(DWORD attributes) {
    // Anything that is neither a folder nor a device counts as regular, so hidden, system or
    // read-only files pass.
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

bool has_metadata(const fs::path& path) {
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

vessa::Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    // Opened with read, write and delete sharing, so this reader does not keep other processes
    // from writing, deleting or renaming the file.
    vessa::win32::UniqueHandle file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // A folder cannot be opened without backup semantics: it is no regular file.
        const DWORD attributes = attributes_of(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && !is_regular(attributes)) {
            return vessa::Err{std::string(kNotRegular)};
        }
        return vessa::Err{vessa::system_error_text(::GetLastError())};
    }
    // Pipes and character devices open like files; only a disk file passes.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return vessa::Err{std::string(kNotRegular)};
    }
    std::string text;
    char buf[16384];
    // Stops once more than max_bytes are held: with a 1 MiB limit, a file of exactly 1048576 bytes
    // is returned at the next zero-length read, while one byte more fails after at most one buffer
    // past the limit.
    while (text.size() <= max_bytes) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
            return vessa::Err{vessa::system_error_text(::GetLastError())};
        }
        if (n == 0) {
            return text;
        }
        text.append(buf, n);
    }
    return vessa::Err{"larger than " + size_text(max_bytes)};
}

vessa::Result<fs::path> set_aside_file(const fs::path& path, std::string_view suffix) {
    // The UTF-8 suffix is converted and appended to the wide path: "settings.json" with ".bad"
    // tries "settings.json.bad", then "settings.json.bad-2", up to "-999".
    const std::wstring base = path.native() + vessa::path_from_utf8(suffix).native();
    for (int n = 1; n < 1000; ++n) {
        const fs::path target =
            n == 1 ? fs::path(base) : fs::path(base + L"-" + std::to_wstring(n));
        // Without MOVEFILE_REPLACE_EXISTING a taken name fails: nothing is ever replaced.
        if (::MoveFileExW(path.c_str(), target.c_str(), 0)) {
            return target;
        }
        const DWORD err = ::GetLastError();
        // Only a taken name moves on to the next number; any other error ends the search at once.
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) {
            return vessa::Err{vessa::system_error_text(err)};
        }
    }
    return vessa::Err{vessa::system_error_text(ERROR_ALREADY_EXISTS)};
}

std::string utc_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_s(&utc, &now);
    char text[32];
    // The stamp is 16 characters, well inside the buffer; strftime's count leaves out the
    // terminator.
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, n);
}

vessa::Result<vessa::Done> replace_file(const fs::path& path, std::string_view content) {
    // Write through a symbolic link to its target rather than replacing the link.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        if (fs::path resolved = fs::canonical(path, ec); !ec) {
            target = resolved;
        }
    }
    // These are the resolved target's attributes, so a link to a folder is refused as not regular.
    const DWORD old = attributes_of(target);
    const bool exists = old != INVALID_FILE_ATTRIBUTES;
    if (exists && !is_regular(old)) {
        return vessa::Err{std::string(kNotRegular)};
    }
    // A read-only file was made so on purpose: it is left alone.
    if (exists && (old & FILE_ATTRIBUTE_READONLY) != 0) {
        return vessa::Err{vessa::system_error_text(ERROR_ACCESS_DENIED)};
    }

    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.parent_path();
    // The process id follows the shared prefix, so remove_stale_temp_files can tell whether this
    // writer still runs.
    const std::string prefix = temp_prefix(target) + std::to_string(::GetCurrentProcessId()) + "-";
    fs::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails on a taken name, so a leftover file is never reused; the shared counter
    // gives the next name, e.g. "-4242-0" then "-4242-1".
    do {
        temp = folder / vessa::path_from_utf8(prefix + std::to_string(counter.fetch_add(1)));
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    } while (raw == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS);
    if (raw == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    vessa::win32::UniqueHandle file(raw);

    // Closes the handle first, because it was opened without delete sharing and would make
    // DeleteFileW fail; then the temporary file is removed.
    auto fail = [&](DWORD err) {
        if (file) {
            file.close();
        }
        ::DeleteFileW(temp.c_str());
        return vessa::Result<vessa::Done>(vessa::Err{vessa::system_error_text(err)});
    };
    // Flushed before the rename, so the content is on disk before it takes the file's name.
    if (!vessa::win32::write_all(file.get(), content) || !::FlushFileBuffers(file.get())) {
        return fail(::GetLastError());
    }
    if (!file.close()) {
        return fail(::GetLastError());
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(::GetLastError());
    }
    return vessa::Done{};
}

void remove_stale_temp_files(const fs::path& path) {
    const std::string prefix = temp_prefix(path);
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = vessa::path_to_utf8(it->path().filename());
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // The writer's process id follows the prefix; a writer that still runs keeps its file.
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        DWORD pid = 0;
        auto [end, parse_ec] = std::from_chars(first, last, pid);
        // Needs digits, then '-': ".settings.json.tmp-4242-7" gives 4242, while "tmp-x",
        // "tmp-4242" or a process id of 0 is skipped.
        if (parse_ec != std::errc() || end == last || *end != '-' || pid == 0) {
            continue;
        }
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
        bool running = false;
        if (process != nullptr) {
            // A zero wait tells a running process (WAIT_TIMEOUT) from one that has ended but whose
            // object is still open elsewhere.
            running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
            ::CloseHandle(process);
        } else {
            // Access denied means the process exists under another user, so its file is kept; any
            // other failure counts as ended.
            running = ::GetLastError() == ERROR_ACCESS_DENIED;
        }
        if (!running) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

}  // namespace vessa::tray_base::detail
