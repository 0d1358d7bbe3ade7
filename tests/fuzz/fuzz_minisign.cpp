// Minisign texts from outside: the signature a release description carries and a public key.
// The input is read whole as each of them, and, cut at its first two zero bytes, as a key, a
// signature and the signed bytes for a full check.
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "vessa/updater/minisign.h"

namespace up = vessa::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quillmere::fuzz::as_text(data, size);

    if (const auto key = up::parse_public_key(text)) {
        FUZZ_CHECK(up::key_id_hex(key.value().key_id).size() == 16);
    } else {
        FUZZ_CHECK(key.error().starts_with("invalid public key: "));
    }
    if (const auto signature = up::parse_signature(text); !signature) {
        FUZZ_CHECK(signature.error().starts_with("invalid signature: "));
    }

    const std::size_t first = text.find('\0');
    if (first == std::string_view::npos) {
        return 0;
    }
    const std::size_t second = text.find('\0', first + 1);
    if (second == std::string_view::npos) {
        return 0;
    }
    const std::string_view key_text = text.substr(0, first);
    const std::string_view signature_text = text.substr(first + 1, second - first - 1);
    const auto signed_bytes = std::span<const std::uint8_t>(data + second + 1, size - second - 1);
    (void)up::verify(key_text, signature_text, signed_bytes);
    return 0;
}
