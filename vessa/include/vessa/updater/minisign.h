#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa::updater {

// A minisign (Ed25519) public key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature file:
//   untrusted comment: <text>
//   base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: <text>
//   base64(64-byte signature of the signature bytes followed by the trusted comment)
// "Ed" signs the file itself (legacy), "ED" signs its BLAKE2b-512 hash (prehashed).
struct Signature {
    enum class Algorithm { Legacy, Prehashed };
    Algorithm algorithm = Algorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string untrusted_comment;  // without the "untrusted comment: " prefix
    std::string trusted_comment;    // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the Base64 of a minisign public-key file, as the file's text
// itself ("untrusted comment: …" line, then the key line), or as the bare key line.
// Fails with "invalid public key: " and the reason.
Result<PublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the Base64 of a minisign signature file (as a release description
// carries it) or as the file's text itself. Fails with "invalid signature: " and the reason
// (e.g. "invalid signature: not valid base64").
Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made over `data` with `key`, and that its trusted comment is the
// one the key signed. Returns the trusted comment. Fails when the key ids differ ("the signature
// was made with key {id}, not with the configured key {id}"), when the data does not match
// ("signature verification failed: the file does not match its signature") or when the trusted
// comment does not ("signature verification failed: the trusted comment does not match its
// signature").
Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::span<const std::uint8_t> data);

// parse_public_key, parse_signature and verify in one.
Result<std::string> verify(std::string_view public_key, std::string_view signature,
                           std::span<const std::uint8_t> data);

// A key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vessa::updater
