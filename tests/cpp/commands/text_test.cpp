/*
 * Checks the text helpers on fixed inputs: lossy UTF-8 conversion with its validity check, ASCII
 * case-insensitive suffix matching, OS error wording, and escaping of terminal controls, both in
 * plain strings and inside serialised JSON. The table-driven tests stream each input on failure,
 * so the failing case is named.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using quillmere::ends_with_ascii_ci;
using quillmere::is_valid_utf8;
using quillmere::os_error_text;
using quillmere::to_utf8_lossy;

// A truncated lead byte with its valid continuation is one replacement. The surrogate and overlong
// inputs give one replacement per byte, three and two here.
TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE6\x96\x87", "caf\xC3\xA9 \xE6\x96\x87"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
        // An input counts as valid exactly when lossy conversion leaves it unchanged, so the table
        // needs no separate validity column.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// The suffix must fit inside the string. Equal length matches, a shorter string fails, and a match
// earlier in the string does not count.
TEST(Text, EndsWithIgnoringAsciiCase) {
    EXPECT_TRUE(ends_with_ascii_ci("a.PDF", ".pdf"));
    EXPECT_TRUE(ends_with_ascii_ci(".pdf", ".pdf"));
    EXPECT_FALSE(ends_with_ascii_ci("pdf", ".pdf"));
    EXPECT_FALSE(ends_with_ascii_ci("a.pdf.txt", ".pdf"));
}

TEST(Text, OsErrorText) {
    // Error 2 is ENOENT on POSIX, so the expected text is its usual message with the raw number
    // appended in parentheses.
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(Text, EscapeControlsLeavesNothingThatDrivesATerminal) {
    using quillmere::escape_controls;
    using quillmere::LineBreaks;
    struct Case {
        std::string in, name, text;  // as given; escaped as a name; escaped as running text
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf", "report.pdf"},
        {"caf\xC3\xA9 \xE6\x96\x87.pdf", "caf\xC3\xA9 \xE6\x96\x87.pdf",
         "caf\xC3\xA9 \xE6\x96\x87.pdf"},
        {"\x1B]0;owned\x07.pdf", "\\x1B]0;owned\\x07.pdf", "\\x1B]0;owned\\x07.pdf"},
        {"a\nb\tc\fd\re", "a\\nb\\tc\\x0Cd\\re", "a\nb\tc\fd\\re"},
        {"del\x7F", "del\\x7F", "del\\x7F"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\u009B2J", "csi\\u009B2J"},  // C1 control written in UTF-8
        {"caf\xE9.pdf", "caf\\xE9.pdf", "caf\\xE9.pdf"},
        {"\xE2\x82", "\\xE2\\x82", "\\xE2\\x82"},
        {"back\\slash", "back\\slash", "back\\slash"},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0", "nbsp\xC2\xA0"},
        // Bidirectional controls: an override makes "invoice\u202Efdp.exe" look like
        // "invoiceexe.pdf"; embeddings, overrides and isolates are escaped everywhere, the marks
        // in names (running text in right-to-left scripts uses them).
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice\\u202Efdp.exe", "invoice\\u202Efdp.exe"},
        {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
         "b",
         "a\\u202A\\u202B\\u202C\\u202Db", "a\\u202A\\u202B\\u202C\\u202Db"},
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u2066x\\u2067y\\u2068z\\u2069",
         "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"lrm\xE2\x80\x8E rlm\xE2\x80\x8F alm\xD8\x9C", "lrm\\u200E rlm\\u200F alm\\u061C",
         "lrm\xE2\x80\x8E rlm\xE2\x80\x8F alm\xD8\x9C"},
        {"zwj\xE2\x80\x8D", "zwj\xE2\x80\x8D", "zwj\xE2\x80\x8D"},  // not a bidirectional control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.name) << c.in;
        EXPECT_EQ(escape_controls(c.in, LineBreaks::Keep), c.text) << c.in;
    }
}

TEST(Text, JsonForATerminalEscapesC1AndBidirectionalControlsAndKeepsItsValue) {
    const nlohmann::json value = {{"files",
                                   {"/in/csi\xC2\x9B"
                                    "2J.pdf",
                                    "/in/invoice\xE2\x80\xAE"
                                    "fdp.exe.pdf",
                                    "/in/caf\xC3\xA9 \xE6\x96\x87 \xE2\x80\x8F.pdf"}},
                                  {"ok", true}};
    const std::string raw = value.dump();
    const std::string shown = quillmere::escape_json_controls(raw);
    EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("csi\\u009B2J"), std::string::npos) << shown;
    EXPECT_NE(shown.find("invoice\\u202Efdp"), std::string::npos) << shown;
    EXPECT_NE(shown.find("caf\xC3\xA9 \xE6\x96\x87 \\u200F"), std::string::npos) << shown;
    EXPECT_EQ(nlohmann::json::parse(shown), value);
}
