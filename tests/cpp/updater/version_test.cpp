// Semantic versions: the grammar's rules and precedence order.
#include "vessa/updater/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessa::updater {
namespace {

// Parses `text` and records a non-fatal failure that shows the parser's error when the text is
// rejected. It then returns a default Version, so the calling test keeps running and reports every
// bad case.
Version v(const std::string& text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed ? parsed.value() : Version{};
}

TEST(Version, ReadsEveryPart) {
    // Covers every part at once: hyphens inside pre-release identifiers (x-y) are accepted, and
    // build identifiers keep leading zeros verbatim (007).
    const Version full = v("10.20.30-rc.1.x-y+build.007");
    EXPECT_EQ(full.major, 10u);
    EXPECT_EQ(full.minor, 20u);
    EXPECT_EQ(full.patch, 30u);
    EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(full.to_string(), "10.20.30-rc.1.x-y+build.007");
    // A leading v is accepted on input, but to_string does not write it back.
    EXPECT_EQ(v("v1.0.20").to_string(), "1.0.20");
    // The major number takes this full value; the rejection table below reports the next value up
    // as too large.
    EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(Version, PrecedenceFollowsTheSemanticVersionRules) {
    // Each one ranks strictly below the next.
    const std::vector<std::string> ascending = {"0.0.0",
                                                "0.0.1",
                                                "0.1.0",
                                                "1.0.0-0",
                                                "1.0.0-9",
                                                "1.0.0-10",
                                                "1.0.0-99999999999999999999",
                                                "1.0.0-alpha",
                                                "1.0.0-alpha.1",
                                                "1.0.0-alpha.beta",
                                                "1.0.0-beta",
                                                "1.0.0-beta.2",
                                                "1.0.0-beta.11",
                                                "1.0.0-rc.1",
                                                "1.0.0",
                                                "1.0.19",
                                                "1.0.20",
                                                "1.0.21-rc.1",
                                                "1.0.21",
                                                "1.9.0",
                                                "1.10.0",
                                                "1.11.0",
                                                "2.0.0-alpha",
                                                "2.0.0",
                                                "10.0.0"};
    // Only neighbours are compared, so every adjacent pair must rank strictly. The list expects
    // numeric identifiers below alphanumeric ones, numeric identifiers compared by value even
    // beyond 64 bits (…-10 below …-99999999999999999999), a shorter identifier list below a longer
    // one with the same start, and any pre-release below its release.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const Version lower = v(ascending[i]);
        const Version higher = v(ascending[i + 1]);
        EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
        // Both operators are checked separately, so each comparison operator must agree with the
        // other.
        EXPECT_GT(higher, lower) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_FALSE(lower == higher);
    }
    // These pairs differ only in build metadata or a leading v. They must compare equal, and
    // neither may rank below the other.
    struct Same {
        const char* a;
        const char* b;
    };
    for (const Same& s : {Same{"1.0.0+a", "1.0.0+b"}, Same{"1.0.0", "1.0.0+20240501"},
                          Same{"v1.0.20", "1.0.20"}, Same{"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
        EXPECT_EQ(v(s.a), v(s.b)) << s.a << " == " << s.b;
        EXPECT_FALSE(v(s.a) < v(s.b));
    }
    // ASCII order: upper case sorts before lower case, hyphen before digits and letters.
    EXPECT_LT(v("1.0.0-Beta"), v("1.0.0-alpha"));
    // a-b ranks below a1 because '-' comes before '1' in ASCII at the second character.
    EXPECT_LT(v("1.0.0-a-b"), v("1.0.0-a1"));
}

TEST(Version, RejectsWhatTheGrammarDoesNotAllow) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each text is paired with the exact message expected, and the message names the place where
    // parsing stopped. So "1.2" and "1.2." share one reason, and a trailing space is reported
    // after the patch number rather than as a missing part.
    const Case cases[] = {
        {"", "the version is empty"},
        {"v", "the major number is missing"},
        {"1", "the minor number is missing"},
        {"1.2", "the patch number is missing"},
        {"1.2.", "the patch number is missing"},
        {"1.2.3.4", "unexpected character '.' after the patch number"},
        {"01.2.3", "the major number has a leading zero"},
        {"1.02.3", "the minor number has a leading zero"},
        {"1.2.03", "the patch number has a leading zero"},
        {"1.x.3", "unexpected character 'x' where the minor number should start"},
        {"1..3", "unexpected character '.' where the minor number should start"},
        {"-1.2.3", "unexpected character '-' where the major number should start"},
        {" 1.2.3", "unexpected character ' ' where the major number should start"},
        {"1.2.3 ", "unexpected character ' ' after the patch number"},
        {"1.2.3-", "empty identifier in the pre-release"},
        {"1.2.3-a..b", "empty identifier in the pre-release"},
        {"1.2.3-01", "numeric identifier with a leading zero in the pre-release"},
        {"1.2.3-a_b", "unexpected character '_' in the pre-release"},
        {"1.2.3+", "empty identifier in the build metadata"},
        {"1.2.3+a+b", "unexpected character '+' in the build metadata"},
        {"1.2.3-\xC3\xA9", "unexpected byte 0xC3 in the pre-release"},
        {"18446744073709551616.0.0", "the major number is too large"},
        {"vv1.2.3", "unexpected character 'v' where the major number should start"},
        {"latest", "unexpected character 'l' where the major number should start"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_version(c.text);
        // ASSERT_FALSE ends the test at the first accepted text, so error() is only read from a
        // failed parse.
        ASSERT_FALSE(parsed) << '"' << c.text << "\" was accepted";
        EXPECT_EQ(parsed.error(), c.reason) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace vessa::updater
