// Semantic versions: parsing with the grammar's rules and ordering by precedence.
#include "vessa/updater/version.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace vessa::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Identifier characters are ASCII letters, digits and hyphen only, tested by plain range checks so
// the locale has no effect.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), is_digit);
}

// Printable ASCII is quoted as itself. Control bytes and anything at 0x7F or above are shown as
// two uppercase hex digits, so a tab becomes "byte 0x09" and error texts never carry raw
// non-printing bytes.
std::string describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
    }
    return std::string("character '") + c + "'";
}

// Reads one numeric core part (no leading zero unless it is "0") starting at `pos`.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, const char* what) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Checks for overflow before multiplying: value*10+digit fits exactly when value <=
        // (max-digit)/10. With value 1844674407370955161, digit 5 gives (max-5)/10 =
        // 1844674407370955161, which passes, so the maximum itself is accepted; digit 6 gives
        // 1844674407370955160, which is below value, so it is rejected.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return Err{std::string("the ") + what + " number is too large"};
        }
        value = value * 10 + digit;
        ++pos;
    }
    // No digit was consumed, so the error names either the end of the text or the character found
    // there.
    if (pos == start) {
        if (pos >= text.size()) {
            return Err{std::string("the ") + what + " number is missing"};
        }
        return Err{"unexpected " + describe(text[pos]) + " where the " + what +
                   " number should start"};
    }
    // Checked after the digits are read, so "0" passes while "01" and "00" fail. An overflowing
    // number reports "too large" before any leading-zero check.
    if (pos - start > 1 && text[start] == '0') {
        return Err{std::string("the ") + what + " number has a leading zero"};
    }
    return value;
}

// Splits dot-separated identifiers; checks characters, emptiness and (for pre-release
// identifiers) leading zeros of numeric identifiers.
Result<std::vector<std::string>> read_identifiers(std::string_view text, const char* what,
                                                  bool numeric_leading_zero_allowed) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        // Each identifier runs to the next dot or to the end. "a..b", a trailing dot and an empty
        // text all produce an empty identifier, which is rejected.
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) {
            return Err{std::string("empty identifier in the ") + what};
        }
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return Err{"unexpected " + describe(c) + " in the " + what};
            }
        }
        // The pre-release caller passes false and the build-metadata caller passes true, so "007"
        // is kept in build metadata but rejected in a pre-release.
        if (!numeric_leading_zero_allowed && is_numeric(id) && id.size() > 1 && id[0] == '0') {
            return Err{std::string("numeric identifier with a leading zero in the ") + what};
        }
        ids.emplace_back(id);
        if (dot == std::string_view::npos) {
            return ids;
        }
        start = dot + 1;
    }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(const std::string& a, const std::string& b) {
    // Relies on the absence of leading zeros: "10" against "9" is decided by length (2 > 1). Digit
    // strings of equal length order the same way lexicographically as numerically.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) {
            out += '.';
        }
        out += id;
    }
    return out;
}

}  // namespace

// Build metadata is written back even though comparison ignores it. A leading 'v' from the parsed
// text is never reproduced.
std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        out += "-" + join(pre_release);
    }
    if (!build.empty()) {
        out += "+" + join(build);
    }
    return out;
}

// Core numbers are compared lexicographically as a tuple. Build metadata never takes part, so
// 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0) {
        return c;
    }
    // For 1.0.0 against 1.0.0-rc.1, true <=> false gives greater, so the release ranks above the
    // pre-release. Two releases with equal cores give true <=> true, equal.
    if (pre_release.empty() || other.pre_release.empty()) {
        // A release ranks above any of its pre-releases.
        return pre_release.empty() <=> other.pre_release.empty();
    }
    const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& a = pre_release[i];
        const std::string& b = other.pre_release[i];
        const bool a_num = is_numeric(a);
        const bool b_num = is_numeric(b);
        std::strong_ordering c = std::strong_ordering::equal;
        if (a_num && b_num) {
            c = compare_numeric(a, b);
        } else if (a_num != b_num) {
            // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
            c = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            // Compares by character value, which is ASCII order here: "Beta" < "alpha" because
            // uppercase letters sort first.
            const int r = a.compare(b);
            c = r < 0 ? std::strong_ordering::less
                      : (r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
        }
        if (c != 0) {
            return c;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

// The single leading 'v' is stripped after the emptiness check, so "v" alone goes on to fail with
// "the major number is missing".
Result<Version> parse_version(std::string_view text) {
    if (text.empty()) {
        return Err{"the version is empty"};
    }
    if (text.front() == 'v') {
        text.remove_prefix(1);
    }
    Version v;
    std::size_t pos = 0;
    const char* parts[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    // Reads major, minor and patch in order, each but the last followed by a required dot. For
    // "1.2", the text ends after the minor number, which gives "the patch number is missing".
    for (int i = 0; i < 3; ++i) {
        auto number = read_number(text, pos, parts[i]);
        if (!number) {
            return Err{number.error()};
        }
        *fields[i] = number.value();
        if (i < 2) {
            if (pos >= text.size()) {
                return Err{std::string("the ") + parts[i + 1] + " number is missing"};
            }
            if (text[pos] != '.') {
                return Err{"unexpected " + describe(text[pos]) + " after the " + parts[i] +
                           " number"};
            }
            ++pos;
        }
    }
    // Only the end of the text, '-' or '+' may follow the patch number.
    if (pos < text.size() && text[pos] != '-' && text[pos] != '+') {
        return Err{"unexpected " + describe(text[pos]) + " after the patch number"};
    }
    std::string_view rest = text.substr(pos);
    // The first '+' splits the text, since '+' is not an identifier character. For rest
    // "-rc.1+b5", plus is 5 and substr(1, 4) is "rc.1", leaving "b5" as build metadata. "1.0.0-+x"
    // yields an empty pre-release, and "1.0.0+a+b" fails on the second '+'.
    const std::size_t plus = rest.find('+');
    if (!rest.empty() && rest.front() == '-') {
        auto pre = read_identifiers(
            rest.substr(1, plus == std::string_view::npos ? plus : plus - 1), "pre-release", false);
        if (!pre) {
            return Err{pre.error()};
        }
        v.pre_release = std::move(pre.value());
    }
    if (plus != std::string_view::npos) {
        auto build = read_identifiers(rest.substr(plus + 1), "build metadata", true);
        if (!build) {
            return Err{build.error()};
        }
        v.build = std::move(build.value());
    }
    return v;
}

}  // namespace vessa::updater
