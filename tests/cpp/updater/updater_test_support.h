#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace vessa::updater::testing {

namespace fs = std::filesystem;

using quillmere::testing::read_file;
using quillmere::testing::write_file;

// A temporary folder named after the updater tests.
class TempDir : public quillmere::testing::TempDir {
  public:
    explicit TempDir(const std::string& name = "vessa-updater")
        : quillmere::testing::TempDir(name) {}
};

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Outcome {
    int status = -1;  // exit code, or -1 after a signal or a failed start
    std::string out;
    std::string err;
};

// Runs `args` (the program is looked up on PATH; no shell) with standard input /dev/null and
// both output streams captured, optionally in `cwd` and with `env` as the whole environment.
inline Outcome run_program(const std::vector<std::string>& args,
                           const std::optional<fs::path>& cwd = std::nullopt,
                           const std::optional<std::vector<std::string>>& env = std::nullopt) {
    TempDir capture("vessa-capture");
    const fs::path out = capture.path() / "out";
    const fs::path err = capture.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (cwd) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& e : env_copy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome o;
    if (rc != 0) {
        o.err = "could not start " + args[0];
        return o;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(out);
    o.err = read_file(err);
    return o;
}

// A throwaway minisign key pair made at test time, without a password.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;

    static KeyPair generate(const fs::path& dir, const std::string& name) {
        KeyPair keys{dir / (name + ".pub"), dir / (name + ".key")};
        const Outcome o = run_program({VESSA_MINISIGN, "-G", "-W", "-p", keys.public_file.string(),
                                       "-s", keys.secret_file.string()});
        if (o.status != 0) {
            throw std::runtime_error("minisign -G failed: " + o.err);
        }
        return keys;
    }

    // The Base64 of the public-key file, as the build setting carries it.
    std::string public_base64() const;

    // Signs `file` and returns the signature file's text. `legacy` signs the file itself ("Ed")
    // instead of its hash ("ED").
    std::string sign(const fs::path& file, bool legacy = false,
                     const std::string& trusted_comment = "") const {
        const fs::path sig = file.string() + ".minisig";
        std::vector<std::string> args = {VESSA_MINISIGN, "-S",          "-s", secret_file.string(),
                                         "-m",           file.string(), "-x", sig.string()};
        if (legacy) {
            args.push_back("-l");
        }
        if (!trusted_comment.empty()) {
            args.push_back("-t");
            args.push_back(trusted_comment);
        }
        const Outcome o = run_program(args);
        if (o.status != 0) {
            throw std::runtime_error("minisign -S failed: " + o.err);
        }
        return read_file(sig);
    }
};

// Standard Base64 with padding.
inline std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string KeyPair::public_base64() const {
    return base64(read_file(public_file));
}

}  // namespace vessa::updater::testing
