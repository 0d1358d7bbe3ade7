// What the release host sends: the body of an answer read as a release description, and the
// fields it carries (installer address, version, publication time) read on their own.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vessa/updater/release.h"

namespace up = vessa::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quillmere::fuzz::as_text(data, size);
    static const std::vector<std::string> targets = up::platform_targets(up::kInstallerKind);

    const auto answer = up::evaluate_release_response(200, text, "1.0.20", targets);
    if (answer && answer.value()) {
        const up::AvailableUpdate& update = *answer.value();
        FUZZ_CHECK(up::is_secure_url(update.artifact.url));
        FUZZ_CHECK(update.version > update.current_version);
    }

    (void)up::is_secure_url(text);

    if (const auto version = up::parse_version(text)) {
        const auto again = up::parse_version(version.value().to_string());
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(again.value() == version.value());
        FUZZ_CHECK(again.value().build == version.value().build);
    }

    if (const auto time = up::parse_rfc3339(text)) {
        (void)time.value().unix_seconds();
    }
    return 0;
}
