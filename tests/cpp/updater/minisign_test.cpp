// minisign signatures made at test time by the minisign tool with throwaway keys, checked by
// our verifier: both signature kinds, every way a check must fail, and malformed input.
#include "vessa/updater/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "updater_test_support.h"

namespace vessa::updater {
namespace {

using testing::bytes_of;
using testing::KeyPair;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// These are the exact texts verify gives when the file and when the trusted comment fail the
// check. Other tests compare against them to tell the two failures apart.
constexpr const char* kFileMismatch =
    "signature verification failed: the file does not match its signature";
constexpr const char* kCommentMismatch =
    "signature verification failed: the trusted comment does not match its signature";

// Splits on '\n' and drops the separators. A trailing newline adds no empty last line, but a blank
// line in the middle is kept: "a\n\nb\n" gives {"a", "", "b"}. Empty text gives no lines, and '\r'
// is left in place.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Puts a newline after every line, the last one included, so join_lines(lines_of(t)) gives back t
// when t ends in a newline.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The keys are made once for the whole suite, because generating them runs the external tool. The
// pointers are static so they outlive each test. The folder is made before the keys that are
// written into it and deleted after them.
class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("vessa-minisign");
        keys_ = new KeyPair(KeyPair::generate(dir_->path(), "release"));
        other_ = new KeyPair(KeyPair::generate(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete other_;
        delete keys_;
        delete dir_;
    }

    // Writes `content` to a fresh file and returns its path.
    static std::filesystem::path file_with(const std::string& name, const std::string& content) {
        const auto path = dir_->path() / name;
        write_file(path, content);
        return path;
    }

    static inline TempDir* dir_ = nullptr;
    static inline KeyPair* keys_ = nullptr;
    static inline KeyPair* other_ = nullptr;
};

// The whole key file, its bare second line, that line with a newline, and the Base64 form with
// leading spaces must all give the same key bytes and key id as the Base64 form. That form is
// parsed first so it can serve as the reference.
TEST_F(Minisign, KeyFormsAllReadTheSameKey) {
    const std::string file = read_file(keys_->public_file);
    const std::string bare = lines_of(file).at(1);
    auto from_base64 = parse_public_key(keys_->public_base64());
    ASSERT_TRUE(from_base64) << from_base64.error();
    EXPECT_EQ(keys_->public_base64().size(), 152u);
    for (const std::string& form :
         {file, bare, bare + "\n", "  " + keys_->public_base64() + "\n"}) {
        auto key = parse_public_key(form);
        ASSERT_TRUE(key) << form << ": " << key.error();
        EXPECT_EQ(key.value().key, from_base64.value().key);
        EXPECT_EQ(key.value().key_id, from_base64.value().key_id);
    }
    // The comment line names the key id as minisign prints it: hexadecimal without leading zeros.
    std::string printed = key_id_hex(from_base64.value().key_id);
    // find_first_not_of returns npos when every digit is a zero, and the min with size() - 1 then
    // keeps the last digit, so "00ab" becomes "ab" and "0000" becomes "0".
    printed.erase(0, std::min(printed.find_first_not_of('0'), printed.size() - 1));
    EXPECT_NE(file.find("public key " + printed + "\n"), std::string::npos) << file;
}

// Each file is signed by the minisign tool in the prehashed or the legacy mode. The parsed
// algorithm must match the mode. verify must give back the trusted comment exactly as it was
// signed. Empty content and a file a little over 3 MiB cover the size extremes for both kinds.
TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
    struct Case {
        const char* name;
        std::string content;
        bool legacy;
        Signature::Algorithm algorithm;
    };
    std::string large(3 * 1024 * 1024 + 17, '\0');
    // The file is filled with bytes computed from their own index, so the same content is built on
    // every run without a data file.
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const Case cases[] = {
        {"installer.sh", "#!/bin/sh\necho installed\n", false, Signature::Algorithm::Prehashed},
        {"legacy.sh", "#!/bin/sh\necho installed\n", true, Signature::Algorithm::Legacy},
        {"empty", "", false, Signature::Algorithm::Prehashed},
        {"empty-legacy", "", true, Signature::Algorithm::Legacy},
        {"large.bin", large, false, Signature::Algorithm::Prehashed},
        {"large-legacy.bin", large, true, Signature::Algorithm::Legacy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file_with(c.name, c.content);
        const std::string sig = keys_->sign(path, c.legacy, std::string("file:") + c.name);
        auto parsed = parse_signature(sig);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed.value().algorithm, c.algorithm);
        // As a release description carries it (Base64 of the file) and as the file's text.
        for (const std::string& form : {testing::base64(sig), sig}) {
            auto verified = verify(keys_->public_base64(), form, bytes_of(c.content));
            ASSERT_TRUE(verified) << verified.error();
            EXPECT_EQ(verified.value(), std::string("file:") + c.name);
        }
    }
}

// One flipped low bit at byte 12, an extra line at the end, a missing last byte, and empty content
// must each fail with the same file-mismatch text for both kinds.
TEST_F(Minisign, TamperedFilesFailForBothKinds) {
    const std::string content = "#!/bin/sh\necho the real installer\n";
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto path = file_with(legacy ? "t-legacy.sh" : "t.sh", content);
        const std::string sig = testing::base64(keys_->sign(path, legacy));
        std::string changed = content;
        changed[12] ^= 0x01;
        const std::vector<std::string> tampered = {changed, content + "rm -rf ~\n",
                                                   content.substr(0, content.size() - 1), ""};
        for (const auto& t : tampered) {
            auto verified = verify(keys_->public_base64(), sig, bytes_of(t));
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), kFileMismatch);
        }
    }
}

TEST_F(Minisign, TamperedTrustedCommentFails) {
    const std::string content = "payload";
    const auto path = file_with("comment.bin", content);
    for (bool legacy : {false, true}) {
        auto lines = lines_of(keys_->sign(path, legacy, "timestamp:1 file:comment.bin"));
        ASSERT_EQ(lines.size(), 4u);
        lines[2] = "trusted comment: timestamp:2 file:comment.bin";
        auto verified = verify(keys_->public_base64(), join_lines(lines), bytes_of(content));
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), kCommentMismatch);
        // The untrusted comment is not signed: changing it changes nothing.
        lines = lines_of(keys_->sign(path, legacy, "timestamp:1 file:comment.bin"));
        lines[0] = "untrusted comment: anything at all";
        EXPECT_TRUE(verify(keys_->public_base64(), join_lines(lines), bytes_of(content)));
    }
}

// The key ids are compared first, and the error names both ids in hex. The second half sets the
// key id to ours so the id check passes, then uses the overload that takes a parsed key and
// signature, so the Ed25519 check itself has to reject it.
TEST_F(Minisign, SignatureByAnotherKeyFails) {
    const std::string content = "release";
    const auto path = file_with("other.bin", content);
    const std::string by_other = other_->sign(path);
    auto ours = parse_public_key(keys_->public_base64()).value();
    auto theirs = parse_public_key(other_->public_base64()).value();
    auto verified = verify(keys_->public_base64(), testing::base64(by_other), bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "the signature was made with key " + key_id_hex(theirs.key_id) +
                                    ", not with the configured key " + key_id_hex(ours.key_id));

    // Another key's signature relabelled with our key id still fails on the Ed25519 check.
    auto forged = parse_signature(by_other).value();
    forged.key_id = ours.key_id;
    auto forged_result = verify(ours, forged, bytes_of(content));
    ASSERT_FALSE(forged_result);
    EXPECT_EQ(forged_result.error(), kFileMismatch);
}

// Each case fails at a different step of key parsing: empty or whitespace-only input, a decode
// failure, a decoded length other than 42 bytes, a comment line with no key line (plain or wrapped
// in Base64), a key line cut to 41 characters, a third line, and a changed algorithm byte.
TEST_F(Minisign, MalformedKeysAreRefusedWithTheirReason) {
    const std::string file = read_file(keys_->public_file);
    const auto lines = lines_of(file);
    std::string wrong_algorithm = lines[1];
    wrong_algorithm[2] = 'Y';  // "RWS…" -> "RWY…": the second algorithm byte changes
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "invalid public key: the key is empty"},
        {"   \n", "invalid public key: the key is empty"},
        {"not base64!", "invalid public key: not valid base64"},
        {"RWS7yQqBrXVjfg4l70AB4TWqQccZLeM9FS9VhrdPxclHvs9rvYOh1mJ",
         "invalid public key: not valid base64"},
        {testing::base64("hello"), "invalid public key: the key has 5 bytes instead of 42"},
        {lines[0] + "\n", "invalid public key: the key line after the comment is missing"},
        {testing::base64(lines[0] + "\n"),
         "invalid public key: the key line after the comment is missing"},
        {lines[0] + "\n" + lines[1].substr(0, 41) + "\n",
         "invalid public key: the key line is not valid base64"},
        {lines[0] + "\n" + lines[1] + "\nmore\n",
         "invalid public key: unexpected text after the key line"},
        {wrong_algorithm, "invalid public key: not an Ed25519 minisign key"},
    };
    for (const Case& c : cases) {
        auto key = parse_public_key(c.text);
        ASSERT_FALSE(key) << '"' << c.text << "\" was accepted";
        EXPECT_EQ(key.error(), c.error) << '"' << c.text << '"';
    }
}

// `with` replaces one line of a good four-line signature, so each case breaks exactly one part.
// Empty input is refused as not valid Base64. Decoded input that lacks the "untrusted comment:"
// line is refused for that reason. The signature line must decode to 74 bytes and the global
// signature to 64 bytes.
TEST_F(Minisign, MalformedSignaturesAreRefusedWithTheirReason) {
    const auto path = file_with("malformed.bin", "data");
    const auto good = lines_of(keys_->sign(path));
    ASSERT_EQ(good.size(), 4u);
    auto with = [&](std::size_t index, const std::string& line) {
        auto lines = good;
        lines[index] = line;
        return join_lines(lines);
    };
    std::string bad_algorithm = good[1];
    bad_algorithm[2] = 'X';
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"%%% not base64 %%%", "invalid signature: not valid base64"},
        {"c2ln", "invalid signature: not a minisign signature (no \"untrusted comment:\" line)"},
        {"", "invalid signature: not valid base64"},
        {good[0] + "\n" + good[1] + "\n",
         "invalid signature: the signature has 2 lines instead of 4"},
        {join_lines(good) + "extra\n",
         "invalid signature: unexpected text after the global signature"},
        {with(0, "comment: hello"),
         "invalid signature: not a minisign signature (no \"untrusted comment:\" line)"},
        {with(1, good[1].substr(1)), "invalid signature: the signature line is not valid base64"},
        {with(1, testing::base64("EDshort")),
         "invalid signature: the signature line has 7 bytes instead of 74"},
        {with(1, bad_algorithm), "invalid signature: unsupported signature algorithm"},
        {with(2, "trusted: timestamp:1"),
         "invalid signature: the third line does not start with \"trusted comment: \""},
        {with(3, "!!"), "invalid signature: the global signature is not valid base64"},
        {with(3, testing::base64("short")),
         "invalid signature: the global signature has 5 bytes instead of 64"},
    };
    for (const Case& c : cases) {
        auto sig = parse_signature(c.text);
        ASSERT_FALSE(sig) << '"' << c.text << "\" was accepted";
        EXPECT_EQ(sig.error(), c.error) << '"' << c.text << '"';
        // Through the one-call form too, so a bad signature never reaches the key check.
        auto verified = verify(keys_->public_base64(), c.text, bytes_of("data"));
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
    }
    // Windows line ends are read like Unix ones.
    std::string crlf;
    // Every line ends in "\r\n", the last one included.
    for (const auto& line : good) {
        crlf += line + "\r\n";
    }
    EXPECT_TRUE(verify(keys_->public_base64(), crlf, bytes_of("data")));
}

}  // namespace
}  // namespace vessa::updater
