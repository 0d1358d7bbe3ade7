/*
 * Pins down the argument decoders that the command table uses. Each decode_* call takes the whole
 * args object, a command name and a key, and returns a result that holds either the decoded value
 * or an error string. A missing key gives the missing_key_message text. A wrong type gives an
 * "invalid type: ..., expected ..." text that names the offending JSON value. Most tests are table
 * driven: args are parsed from JSON literals and error texts are compared exactly.
 */
#include "app/decoders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {
namespace {

using nlohmann::json;

// These fixed texts are the pieces the command table tests expect verbatim in rejections,
// including the backticks and the trailing ".manage()" sentence.
TEST(Decoders, MessagesHaveTheirFixedShapes) {
    EXPECT_EQ(missing_key_message("pdf_collect", "inputPath"),
              "command pdf_collect missing required key inputPath");
    EXPECT_EQ(invalid_args_message("inputPath", "pdf_collect", "why"),
              "invalid args `inputPath` for command `pdf_collect`: why");
    EXPECT_EQ(state_not_managed_message("runtime", "pdf_preview"),
              "state not managed for field `runtime` on command `pdf_preview`. You must call "
              "`.manage()` before using this command");
}

struct TextCase {
    // JSON text, parsed fresh for each case.
    const char* args;
    const char* expected_value;  // null when an error is expected
    const char* expected_error;
};

TEST(Decoders, TextAcceptsOnlyAString) {
    // An empty string and extra keys are accepted. Key lookup is case-sensitive, so pdfpath counts
    // as missing. Null is a type error, not a missing key. Numbers and booleans are quoted with
    // their value, while lists and objects are named only by kind.
    const TextCase cases[] = {
        {R"({"pdfPath": "/tmp/a b.pdf"})", "/tmp/a b.pdf", nullptr},
        {R"({"pdfPath": ""})", "", nullptr},
        {R"({"pdfPath": "x", "other": 1})", "x", nullptr},
        {R"({})", nullptr, "command pdf_preview missing required key pdfPath"},
        {R"({"pdfpath": "x"})", nullptr, "command pdf_preview missing required key pdfPath"},
        {R"({"pdfPath": null})", nullptr, "invalid type: null, expected a string"},
        {R"({"pdfPath": 5})", nullptr, "invalid type: number `5`, expected a string"},
        {R"({"pdfPath": true})", nullptr, "invalid type: boolean `true`, expected a string"},
        {R"({"pdfPath": ["x"]})", nullptr, "invalid type: a list, expected a string"},
        {R"({"pdfPath": {}})", nullptr, "invalid type: an object, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto decoded = decode_text(json::parse(c.args), "pdf_preview", "pdfPath");
        // The case table marks an expected failure by a null expected_value, so this branch picks
        // which half of the row applies.
        if (c.expected_value != nullptr) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(decoded.value(), c.expected_value);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), c.expected_error);
        }
    }
}

TEST(Decoders, OptionalTextTreatsNullAndMissingAsAbsent) {
    // Both a missing key and an explicit null give a successful result holding an empty optional.
    auto missing = decode_optional_text(json::object(), "dialog_pick_folder", "title");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());

    auto null = decode_optional_text(json{{"title", nullptr}}, "dialog_pick_folder", "title");
    ASSERT_TRUE(null.ok());
    EXPECT_FALSE(null.value().has_value());

    auto text = decode_optional_text(json{{"title", "Pick"}}, "dialog_pick_folder", "title");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), std::optional<std::string>("Pick"));

    auto number = decode_optional_text(json{{"title", 1.5}}, "dialog_pick_folder", "title");
    ASSERT_FALSE(number.ok());
    // The error adds "or null" to the expected type, and a fractional number is printed as `1.5`.
    EXPECT_EQ(number.error(), "invalid type: number `1.5`, expected a string or null");
}

TEST(Decoders, UnsignedTakesOnlyAnIntegerOfAtLeastZero) {
    EXPECT_EQ(decode_unsigned(json{{"requestId", 7}}, "pdf_password", "requestId").value(), 7u);
    // Each refused input fails a different rule. -1 is below zero, 1.5 is not an integer, and the
    // string "7" is not coerced, so it is quoted with double quotes. Null is a type error.
    const std::vector<std::pair<json, std::string>> refused = {
        {json::object(), "command pdf_password missing required key requestId"},
        {json{{"requestId", -1}}, "invalid type: number `-1`, expected an integer of at least 0"},
        {json{{"requestId", 1.5}}, "invalid type: number `1.5`, expected an integer of at least 0"},
        {json{{"requestId", "7"}}, "invalid type: string \"7\", expected an integer of at least 0"},
        {json{{"requestId", nullptr}}, "invalid type: null, expected an integer of at least 0"},
    };
    for (const auto& [args, message] : refused) {
        auto decoded = decode_unsigned(args, "pdf_password", "requestId");
        // The result converts to false when it holds an error, which is the same test as ok().
        ASSERT_FALSE(decoded) << args;
        EXPECT_EQ(decoded.error(), message);
    }
}

TEST(Decoders, AnyValueKeepsNullButNeedsTheKey) {
    // Unlike decode_optional_text, null is kept as a JSON null value here, and only a missing key
    // fails.
    auto null = decode_value(json{{"partial", nullptr}}, "settings_set", "partial");
    ASSERT_TRUE(null.ok());
    EXPECT_TRUE(null.value().is_null());

    auto object = decode_value(json{{"partial", {{"opacity", 0.5}}}}, "settings_set", "partial");
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object.value(), json({{"opacity", 0.5}}));

    auto missing = decode_value(json::object(), "settings_set", "partial");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "command settings_set missing required key partial");
}

TEST(Decoders, ConvertPayloadNeedsFilesAndTakesAnOptionalOutDir) {
    // The unknown key "x" is ignored, and subfolders comes out empty when it is absent.
    auto full = decode_convert_payload(
        json::parse(R"({"payload": {"files": ["/a.pdf", "/b c.pdf"], "outDir": "/out", "x": 1}})"),
        "pdf_convert", "payload");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full.value().files, (std::vector<std::string>{"/a.pdf", "/b c.pdf"}));
    EXPECT_EQ(full.value().out_dir, std::optional<std::string>("/out"));
    EXPECT_TRUE(full.value().subfolders.empty());
    auto below = decode_convert_payload(
        json::parse(R"({"payload": {"files": ["/a.pdf", "/b.pdf"], "subfolders": ["x/y", ""]}})"),
        "pdf_convert", "payload");
    ASSERT_TRUE(below.ok()) << below.error();
    EXPECT_EQ(below.value().subfolders, (std::vector<std::string>{"x/y", ""}));

    for (const char* args :
         {R"({"payload": {"files": []}})", R"({"payload": {"files": [], "outDir": null}})"}) {
        SCOPED_TRACE(args);
        auto decoded = decode_convert_payload(json::parse(args), "pdf_convert", "payload");
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_TRUE(decoded.value().files.empty());
        EXPECT_FALSE(decoded.value().out_dir.has_value());
    }

    const std::pair<const char*, const char*> failures[] = {
        {R"({})", "command pdf_convert missing required key payload"},
        {R"({"payload": {}})", "missing field `files`"},
        {R"({"payload": null})",
         "invalid type: null, expected an object with `files` and `outDir`"},
        {R"({"payload": {"files": "/a.pdf"}})",
         "invalid type: string \"/a.pdf\", expected a list of paths in field `files`"},
        {R"({"payload": {"files": ["/a.pdf", 3]}})",
         "invalid type: number `3`, expected a string in field `files[1]`"},
        {R"({"payload": {"files": [], "outDir": false}})",
         "invalid type: boolean `false`, expected a string or null in field `outDir`"},
        {R"({"payload": {"files": ["/a.pdf"], "subfolders": "a"}})",
         "invalid type: string \"a\", expected a list of folders or null in field `subfolders`"},
        {R"({"payload": {"files": ["/a.pdf"], "subfolders": ["a", "b"]}})",
         "invalid length 2 of field `subfolders`, expected one folder for each of the 1 files"},
        {R"({"payload": {"files": ["/a.pdf"], "subfolders": [null]}})",
         "invalid type: null, expected a string in field `subfolders[0]`"},
    };
    for (const auto& [args, error] : failures) {
        SCOPED_TRACE(args);
        auto decoded = decode_convert_payload(json::parse(args), "pdf_convert", "payload");
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), error);
    }
}

}  // namespace
}  // namespace quillmere
