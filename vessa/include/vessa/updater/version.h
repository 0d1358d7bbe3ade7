#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/result.h"

namespace vessa::updater {

// A semantic version: MAJOR.MINOR.PATCH, optional pre-release identifiers after "-", optional
// build metadata after "+". Ordered by semantic-version precedence: build metadata is ignored,
// a pre-release ranks below its release, pre-release identifiers compare one by one (numeric
// ones numerically and below alphanumeric ones, alphanumeric ones in ASCII order, a shorter list
// below a longer one that it starts).
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers, without the dots
    std::vector<std::string> build;        // identifiers, without the dots

    std::string to_string() const;

    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }
};

// Parses a semantic version. One leading "v" is accepted ("v1.2.3"), since release tags often
// carry it. Fails with a reason, e.g. "unexpected character 'x' after the patch number".
Result<Version> parse_version(std::string_view text);

}  // namespace vessa::updater
