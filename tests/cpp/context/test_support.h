/*
 * Reads files whole, Brotli-compresses bytes, and builds the 'sha256-…' source a page policy lists
 * for a script. The hash is computed here with libsodium after turning CRLF into LF, separately
 * from the code the tests check.
 */
#pragma once

#include <brotli/encode.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace context_test {

inline std::string read_file(const std::string& path) {
    // Binary mode keeps every CR byte as it is, which matters when the content is hashed later.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string brotli(std::string_view data) {
    // size starts as the capacity of out and is overwritten by the encoder with the number of
    // bytes written, which is why out is resized to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    // A failed compression throws instead of returning a partly filled buffer.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

// 'sha256-…' of exactly these bytes, standard Base64 with padding.
inline std::string sha256_source(std::string_view bytes) {
    // sodium_init may be called again on every use; only a negative result means the library
    // cannot be used.
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init failed");
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length macro includes room for the terminating NUL, so the std::string built from b64
    // stops at the encoded text.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The hash source of a script as the page policy lists it, computed independently here:
// every CRLF becomes LF first.
inline std::string hash_source_of(std::string_view content) {
    std::string lf;
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR, including one at the very end,
        // is kept.
        if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) {
            lf.push_back(content[i]);
        }
    }
    return sha256_source(lf);
}

}  // namespace context_test
