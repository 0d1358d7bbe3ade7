#pragma once

// Programs started by the tests through the platform layer (vessa/process.h): no shell, standard
// input the null device or a file, both output streams captured in files of a private temporary
// folder.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"
#include "vessa/path_text.h"
#include "vessa/process.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace quillmere::testing {

struct ProgramOptions {
    std::optional<std::filesystem::path> cwd;     // unset: ours
    std::optional<std::vector<std::string>> env;  // the whole environment; unset: ours
    bool own_process_group = false;               // like a job started from a terminal
};

// The exit status: the exit code, 128 + the signal after a death by signal, -1 when the program
// could not be started.
struct ProgramOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// This process's environment as "NAME=value" entries (UTF-8 on Windows).
inline std::vector<std::string> our_environment() {
    std::vector<std::string> env;
#ifdef _WIN32
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            // Entries such as "=C:=C:\..." hold the current folders of the drives.
            if (*e != L'=') {
                env.push_back(vessa::path_to_utf8(std::filesystem::path(std::wstring(e))));
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
#else
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
#endif
    return env;
}

// Our environment without the variables named (e.g. "HOME"), to which a test adds its own.
inline std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (const std::string& entry : our_environment()) {
        bool dropped = false;
        for (const auto& name : names) {
            dropped = dropped || entry.rfind(name + "=", 0) == 0;
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    return env;
}

// The program a name stands for: itself when it holds a folder separator, otherwise the first
// match along PATH (on Windows also with ".exe" added).
inline std::filesystem::path program_path(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path given = vessa::path_from_utf8(name);
    if (given.has_parent_path()) {
        return given;
    }
#ifdef _WIN32
    constexpr char kListSeparator = ';';
    const std::vector<std::string> suffixes = {".exe", ""};
#else
    constexpr char kListSeparator = ':';
    const std::vector<std::string> suffixes = {""};
#endif
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto end = rest.find(kListSeparator);
        const std::string folder = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (folder.empty()) {
            continue;
        }
        for (const auto& suffix : suffixes) {
            const fs::path candidate = vessa::path_from_utf8(folder) / (name + suffix);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) {
                return candidate;
            }
        }
    }
    return given;
}

// A file opened for the child's standard stream, closed at the end of the scope.
class StreamFile {
  public:
    StreamFile(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
        const int flags = write ? _O_WRONLY | _O_CREAT | _O_TRUNC : _O_RDONLY;
        fd_ = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
#endif
    }
    ~StreamFile() {
        vessa::UniqueFd close(fd_);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    int get() const {
        return fd_;
    }

  private:
    int fd_ = -1;
};

// One started program (looked up on PATH when the name has no folder). Killed and waited for
// when it is still running at destruction.
class RunningProgram {
  public:
    // `stdin_file`: read as standard input instead of the null device.
    explicit RunningProgram(const std::vector<std::string>& args,
                            const ProgramOptions& options = {},
                            const std::optional<std::filesystem::path>& stdin_file = std::nullopt)
        : capture_("quillmere-run") {
        vessa::SpawnOptions spawn;
        spawn.program = program_path(args.at(0));
        spawn.argv = args;
        std::optional<StreamFile> input;
        if (stdin_file) {
            input.emplace(*stdin_file, false);
            spawn.stdin_fd = input->get();
        }
        const StreamFile out(out_path(), true);
        const StreamFile err(err_path(), true);
        spawn.stdout_fd = out.get();
        spawn.stderr_fd = err.get();
        if (options.cwd) {
            spawn.working_dir = *options.cwd;
        }
        if (options.env) {
            spawn.clear_env = true;
            for (const std::string& entry : *options.env) {
                const auto equals = entry.find('=');
                spawn.extra_env.emplace_back(
                    entry.substr(0, equals),
                    equals == std::string::npos ? "" : entry.substr(equals + 1));
            }
        }
        if (options.own_process_group) {
            spawn.detach = vessa::SpawnOptions::Detach::process_group;
        }
        if ((stdin_file && input->get() < 0) || out.get() < 0 || err.get() < 0) {
            start_error_ = "could not start " + args.at(0) + ": its standard streams did not open";
            return;
        }
        auto started = vessa::spawn_process(spawn);
        if (!started) {
            start_error_ = "could not start " + args.at(0) + ": " + started.error();
            return;
        }
        pid_ = started.value();
    }
    ~RunningProgram() {
        if (pid_ > 0 && !waited_) {
            vessa::kill_process(pid_);
            wait();
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& start_error() const { return start_error_; }

    // Waits for the end (once) and returns the exit status as in ProgramOutcome. A program
    // still running after `limit` is killed and reported as -1, so a test that expected it to
    // end fails instead of hanging the suite.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        if (pid_ > 0 && !waited_) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            for (;;) {
                auto ended = vessa::try_wait_process(pid_);
                if (!ended) {
                    waited_ = true;
                    status_ = -1;
                    break;
                }
                if (ended.value()) {
                    waited_ = true;
                    const vessa::ExitStatus status = *ended.value();
                    status_ = status.signaled ? 128 + status.value : status.value;
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    vessa::kill_process(pid_);
                    (void)vessa::wait_process(pid_);
                    waited_ = true;
                    status_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }

    // What the program has written so far.
    std::string out() const { return text_lines(read_file(out_path())); }
    std::string err() const {
        return start_error_.empty() ? text_lines(read_file(err_path())) : start_error_;
    }

  private:
    // Text streams end their lines with CR LF on Windows; the tests compare lines.
    static std::string text_lines(std::string text) {
#ifdef _WIN32
        std::string lines;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                lines.push_back(text[i]);
            }
        }
        return lines;
#else
        return text;
#endif
    }
    std::filesystem::path out_path() const {
        return capture_.path() / "out";
    }
    std::filesystem::path err_path() const {
        return capture_.path() / "err";
    }

    TempDir capture_;
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    std::string start_error_;
};

// Runs `args` to its end, optionally in `cwd` and with `env` as the whole environment.
inline ProgramOutcome run_program(
    const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd = std::nullopt,
    const std::optional<std::vector<std::string>>& env = std::nullopt) {
    RunningProgram program(args, {cwd, env, false});
    const int status = program.wait();
    return {status, program.out(), program.err()};
}

}  // namespace quillmere::testing
