#pragma once

// Test helpers shared by the C++ test folders: temporary folders, whole-file reads and writes,
// and waiting for a condition instead of sleeping a fixed time. Beside it: process_runner.h
// (programs run by the tests), fake_app.h and fake_services.h (the recording application fake).
// New tests use these rather than helpers of their own.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "vessa/file_system.h"
#include "vessa/path_text.h"

namespace quillmere::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents at the end
// (also when a test left parts of it read-only).
class TempDir {
  public:
    explicit TempDir(const std::string& name = "quillmere-test") {
        auto made =
            vessa::make_private_folder(vessa::path_to_utf8(fs::temp_directory_path()), name + "-");
        if (!made) {
            throw std::runtime_error("could not make a temporary folder: " + made.error());
        }
        path_ = vessa::path_from_utf8(made.value());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Replaces the file's content with exactly `bytes`, creating missing parent folders.
inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets or removes one variable of this process's environment (seen by getenv and by the programs
// it starts).
inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void unset_environment(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
    ::unsetenv(name.c_str());
#endif
}

// True when this system lets the test make a symbolic link (Wine, for one, does not).
inline bool can_make_symlinks() {
    const TempDir probe("quillmere-link-probe");
    std::error_code ec;
    fs::create_symlink(probe.path(), probe.path() / "link", ec);
    return !ec;
}

// Waits (at most `limit`) until `done` holds, checking every 10 ms.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quillmere::testing
