/*
 * Collects helpers the updater tests share: a temporary folder, text-to-bytes conversion, a
 * minisign key pair made by running the minisign program, and a padded Base64 encoder.
 * KeyPair::generate must run before sign or public_base64, because both read the files it writes.
 * public_base64 passes the whole public-key file through base64, the form the tests give the
 * updater as its configured key.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace vessa::updater::testing {

namespace fs = std::filesystem;

using quillmere::testing::read_file;
using quillmere::testing::write_file;

// A temporary folder named after the updater tests.
class TempDir : public quillmere::testing::TempDir {
  public:
    // Only the default folder name differs from the base class; any other name is passed through
    // unchanged.
    explicit TempDir(const std::string& name = "vessa-updater")
        : quillmere::testing::TempDir(name) {}
};

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    // Copies each char of the string, in order, into one byte; an empty string gives an empty
    // vector.
    return {text.begin(), text.end()};
}

// Programs run by the updater tests (no shell, standard input /dev/null, outputs captured).
using Outcome = quillmere::testing::ProgramOutcome;
using quillmere::testing::run_program;

// A throwaway minisign key pair made at test time, without a password.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;

    static KeyPair generate(const fs::path& dir, const std::string& name) {
        // Both files are named after `name` inside `dir`, so two pairs kept in one folder need
        // different names.
        KeyPair keys{dir / (name + ".pub"), dir / (name + ".key")};
        // -G generates a pair, and -W stores the secret key without a password, so no prompt waits
        // on standard input.
        const Outcome o = run_program({VESSA_MINISIGN, "-G", "-W", "-p", keys.public_file.string(),
                                       "-s", keys.secret_file.string()});
        // A nonzero exit becomes an exception carrying minisign's error output, so setup fails
        // before any later call reads key files that were never written.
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
        // The signature is written next to the signed file, so signing the same path again reuses
        // the same .minisig path.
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
        // Returns the whole text of the signature file, not a path; callers encode it further as
        // they need.
        return read_file(sig);
    }
};

// Standard Base64 with padding.
inline std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four characters, and the condition stops before a
    // tail of one or two bytes. Example: 5 bytes give one group at i = 0, and then i = 3 leaves
    // two bytes for the branch below.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each char is cast through unsigned char first, so a byte above 127 does not sign-extend
        // into the upper bits.
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte yields two characters and two padding signs; for example "M" (0x4D)
    // becomes "TQ==".
    if (i + 1 == bytes.size()) {
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two leftover bytes yield three characters and one padding sign. A length that is a
        // multiple of three, including zero, takes neither branch and gets no padding.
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
