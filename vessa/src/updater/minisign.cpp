// minisign signature checking with libsodium: Ed25519 over the file (legacy "Ed") or over its
// BLAKE2b-512 hash (prehashed "ED"), and Ed25519 over the signature plus its trusted comment.
#include "vessa/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vessa::updater {
namespace {

// Matched without a trailing space, so a comment line with no text after the colon still counts as
// the first line of a minisign file; after_prefix later drops at most one following space.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Key layout: 2 algorithm bytes ("Ed"), 8 key-id bytes and a 32-byte Ed25519 public key, 42 bytes
// in all; a signature line has the same 10-byte head followed by a 64-byte Ed25519 signature, 74
// bytes in all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
    // The function-local static runs sodium_init once per process, and C++ makes that
    // initialisation thread-safe; the result is cached, so a failed initialisation is never
    // retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view s) {
    // Only these four ASCII whitespace characters are removed, and only at the two ends.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Standard Base64 with padding. `ignore` lists characters skipped anywhere (line breaks of a
// wrapped text); nullptr accepts none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       const char* ignore = nullptr) {
    // Every 4 Base64 characters yield at most 3 bytes, and 3 more bytes of headroom are added; a
    // 56-character key line gets a 45-byte buffer and decodes to 42 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    // Empty text is refused before libsodium sees it, so an empty field counts as invalid rather
    // than as zero bytes; passing nullptr as the end pointer makes libsodium fail on any trailing
    // character it cannot consume.
    if (text.empty() || sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore,
                                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// Lines without their "\n" or "\r\n"; empty lines at the end are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Using <= gives one more pass after a final "\n", which adds an empty line; "a\nb\n" yields
    // "a", "b", "" before trimming, and empty text yields one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    // Only trailing lines that are blank after trimming are dropped; a blank line in the middle
    // stays and counts toward the callers' line limits.
    while (!lines.empty() && trim(lines.back()).empty()) {
        lines.pop_back();
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the string's length, so a string shorter than the prefix simply compares
    // unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::string_view after_prefix(std::string_view line, std::string_view prefix) {
    line.remove_prefix(prefix.size());
    if (!line.empty() && line.front() == ' ') {
        line.remove_prefix(1);
    }
    return line;
}

// The text of a minisign file given either as the text itself or as its Base64.
std::optional<std::string> file_text(std::string_view given) {
    // Text beginning with the comment prefix is taken literally; anything else is decoded as
    // Base64 with whitespace skipped, and the decoded text's first line is left for
    // parse_signature to check.
    given = trim(given);
    if (starts_with(given, kUntrustedPrefix)) {
        return std::string(given);
    }
    auto decoded = base64_decode(given, " \t\r\n");
    if (!decoded) {
        return std::nullopt;
    }
    return std::string(decoded->begin(), decoded->end());
}

Result<PublicKey> key_from_bytes(const std::vector<std::uint8_t>& raw) {
    if (raw.size() != kKeyBytes) {
        return Err{"invalid public key: the key has " + std::to_string(raw.size()) +
                   " bytes instead of " + std::to_string(kKeyBytes)};
    }
    // After the size check, bytes 0-1 must be "Ed", bytes 2-9 become the key id and bytes 10-41
    // the key itself.
    if (raw[0] != 'E' || raw[1] != 'd') {
        return Err{"invalid public key: not an Ed25519 minisign key"};
    }
    PublicKey key;
    std::copy_n(raw.begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are written last to first in uppercase, two digits each, giving 16 characters; the id
    // bytes 01 02 … 08 give "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        out += kHex[*it >> 4];
        out += kHex[*it & 0xF];
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    // Three forms are accepted: the two-line key file itself, that file in Base64, or the bare
    // Base64 key line; the last two both go through one whitespace-tolerant decode and are told
    // apart by whether the result starts with the comment prefix.
    const std::string_view given = trim(text);
    if (given.empty()) {
        return Err{"invalid public key: the key is empty"};
    }
    std::string file;
    if (starts_with(given, kUntrustedPrefix)) {
        file = given;
    } else {
        auto decoded = base64_decode(given, " \t\r\n");
        if (!decoded) {
            return Err{"invalid public key: not valid base64"};
        }
        const std::string_view as_text(reinterpret_cast<const char*>(decoded->data()),
                                       decoded->size());
        if (!starts_with(as_text, kUntrustedPrefix)) {
            return key_from_bytes(*decoded);  // the bare key line
        }
        file = as_text;
    }
    // A key file must be exactly two lines, the comment and the key; trailing blank lines were
    // already removed by split_lines.
    const auto lines = split_lines(file);
    if (lines.size() < 2) {
        return Err{"invalid public key: the key line after the comment is missing"};
    }
    if (lines.size() > 2) {
        return Err{"invalid public key: unexpected text after the key line"};
    }
    // Decoded with no characters ignored, so whitespace inside the key line makes it invalid; only
    // its ends are trimmed.
    auto raw = base64_decode(trim(lines[1]));
    if (!raw) {
        return Err{"invalid public key: the key line is not valid base64"};
    }
    return key_from_bytes(*raw);
}

Result<Signature> parse_signature(std::string_view text) {
    const auto file = file_text(text);
    if (!file) {
        // A colon never occurs in Base64: such a text was meant as the file itself.
        return Err{text.find(':') == std::string_view::npos
                       ? "invalid signature: not valid base64"
                       : "invalid signature: not a minisign signature (no \"untrusted comment:\" "
                         "line)"};
    }
    const auto lines = split_lines(*file);
    // Needed because the Base64 path of file_text does not check the first line.
    if (lines.empty() || !starts_with(lines[0], kUntrustedPrefix)) {
        return Err{"invalid signature: not a minisign signature (no \"untrusted comment:\" line)"};
    }
    // Expected lines: untrusted comment, signature line, trusted comment, global signature.
    if (lines.size() < 4) {
        return Err{"invalid signature: the signature has " + std::to_string(lines.size()) +
                   " lines instead of 4"};
    }
    if (lines.size() > 4) {
        return Err{"invalid signature: unexpected text after the global signature"};
    }
    Signature sig;
    sig.untrusted_comment = after_prefix(lines[0], kUntrustedPrefix);

    // Not trimmed: split_lines removed only a "\r", so any other trailing whitespace makes the
    // decode fail.
    auto raw = base64_decode(lines[1]);
    if (!raw) {
        return Err{"invalid signature: the signature line is not valid base64"};
    }
    if (raw->size() != kSignatureBytes) {
        return Err{"invalid signature: the signature line has " + std::to_string(raw->size()) +
                   " bytes instead of " + std::to_string(kSignatureBytes)};
    }
    // "Ed" signs the file bytes directly; "ED" signs the file's BLAKE2b-512 hash, which verify
    // computes.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.algorithm = Signature::Algorithm::Legacy;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.algorithm = Signature::Algorithm::Prehashed;
    } else {
        return Err{"invalid signature: unsupported signature algorithm"};
    }
    std::copy_n(raw->begin() + 2, sig.key_id.size(), sig.key_id.begin());
    std::copy_n(raw->begin() + 10, sig.signature.size(), sig.signature.begin());

    if (!starts_with(lines[2], kTrustedPrefix)) {
        return Err{"invalid signature: the third line does not start with \"trusted comment: \""};
    }
    // Unlike the untrusted comment, the prefix here must include its space, and everything after
    // it is kept as is, further spaces included, because those exact bytes are what the global
    // signature covers.
    sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());

    auto global = base64_decode(lines[3]);
    if (!global) {
        return Err{"invalid signature: the global signature is not valid base64"};
    }
    // The global signature must decode to exactly as many bytes as sig.global_signature holds.
    if (global->size() != sig.global_signature.size()) {
        return Err{"invalid signature: the global signature has " + std::to_string(global->size()) +
                   " bytes instead of " + std::to_string(sig.global_signature.size())};
    }
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::span<const std::uint8_t> data) {
    // Order of checks: library ready, matching key id, file signature, then global signature; the
    // trusted comment is returned only after both signatures pass.
    if (!sodium_ready()) {
        return Err{"signature verification failed: libsodium could not be initialised"};
    }
    // Compared before any cryptography so the message can name both ids in hex.
    if (signature.key_id != key.key_id) {
        return Err{"the signature was made with key " + key_id_hex(signature.key_id) +
                   ", not with the configured key " + key_id_hex(key.key_id)};
    }
    int file_ok = -1;
    if (signature.algorithm == Signature::Algorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // Unkeyed BLAKE2b (nullptr key, length 0) with the maximum 64-byte output, i.e.
        // BLAKE2b-512.
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        file_ok = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                              key.key.data());
    } else {
        file_ok = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                              key.key.data());
    }
    if (file_ok != 0) {
        return Err{"signature verification failed: the file does not match its signature"};
    }
    // The global signature covers the 64 file-signature bytes followed by the trusted comment
    // without its prefix or line ending; a 20-character comment makes an 84-byte message.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return Err{
            "signature verification failed: the trusted comment does not match its signature"};
    }
    return signature.trusted_comment;
}

Result<std::string> verify(std::string_view public_key, std::string_view signature,
                           std::span<const std::uint8_t> data) {
    // The key is parsed first, so when both texts are invalid the key's error is the one reported.
    auto key = parse_public_key(public_key);
    if (!key) {
        return Err{key.error()};
    }
    auto sig = parse_signature(signature);
    if (!sig) {
        return Err{sig.error()};
    }
    return verify(key.value(), sig.value(), data);
}

}  // namespace vessa::updater
