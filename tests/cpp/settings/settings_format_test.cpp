// The settings record in memory and as text: opacity rules, the file format, parsing and merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vessa_tray_base/persisted_settings.h"

namespace {

using nlohmann::json;
using vessa::tray_base::PersistedSettings;
namespace tb = vessa::tray_base;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PersistedSettings with_opacity(double opacity) {
    PersistedSettings s;
    s.opacity = opacity;
    return s;
}

TEST(Opacity, ClampsAndNormalises) {
    struct Case {
        double in;
        double clamped;
        double normalised;
    };
    const Case cases[] = {
        {0.94, 0.94, 1.0},       {0.93995, 0.93995, 1.0},
        {0.94009, 0.94009, 1.0}, {0.9402, 0.9402, 0.9402},
        {0.2, 0.35, 0.35},       {-3, 0.35, 0.35},
        {7, 1.0, 1.0},           {0.5, 0.5, 0.5},
        {0.35, 0.35, 0.35},      {kNaN, 1.0, 1.0},
        {kInf, 1.0, 1.0},        {-kInf, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        // Exact double comparison, so an in-range value such as 0.93995 must come back bit for bit
        // unchanged.
        EXPECT_EQ(tb::clamp_opacity(c.in), c.clamped) << c.in;
        EXPECT_EQ(tb::normalise_opacity(c.in), c.normalised) << c.in;
    }
}

// The default opacity of 0.94 is written as 1.0, so building from defaults normalises. The fixed
// keys come first in a set order, then the other keys, with two-space indent and no trailing
// newline. windowBounds is left out when unset.
TEST(SettingsFileText, FirstStartOfThisApplication) {
    const auto settings = tb::settings_from_defaults({{"outDir", ""},
                                                      {"openWhenDone", false},
                                                      {"opacity", 0.94},
                                                      {"alwaysOnTop", false},
                                                      {"startMinimised", false}});
    EXPECT_EQ(tb::settings_file_text(settings),
              "{\n"
              "  \"opacity\": 1.0,\n"
              "  \"alwaysOnTop\": false,\n"
              "  \"startMinimised\": false,\n"
              "  \"openWhenDone\": false,\n"
              "  \"outDir\": \"\"\n"
              "}");
}

// The other keys follow the fixed ones in byte order. "Zed" sorts before "alpha" because uppercase
// bytes are lower, and the key whose first byte is above ASCII sorts last. windowBounds sits right
// after startMinimised, nesting deepens the indent by two spaces, an empty object stays "{}", and
// quote, backslash and newline are escaped.
TEST(SettingsFileText, NestedValuesAndExtraKeysInByteOrder) {
    PersistedSettings s;
    s.opacity = 0.35;
    s.alwaysOnTop = true;
    s.windowBounds = json::parse(R"({"x": 10, "y": [1, 2.5], "z": {}})");
    s.extra = {{"zeta", json::array()},
               {"alpha", "a\"b\\c\nd"},
               {"Zed", 3},
               {"\xc3\xa4x", true},
               {"outDir", nullptr}};
    EXPECT_EQ(tb::settings_file_text(s),
              "{\n"
              "  \"opacity\": 0.35,\n"
              "  \"alwaysOnTop\": true,\n"
              "  \"startMinimised\": false,\n"
              "  \"windowBounds\": {\n"
              "    \"x\": 10,\n"
              "    \"y\": [\n"
              "      1,\n"
              "      2.5\n"
              "    ],\n"
              "    \"z\": {}\n"
              "  },\n"
              "  \"Zed\": 3,\n"
              "  \"alpha\": \"a\\\"b\\\\c\\nd\",\n"
              "  \"outDir\": null,\n"
              "  \"zeta\": [],\n"
              "  \"\xc3\xa4x\": true\n"
              "}");
}

// Opacity is written in the shortest text that reads back to the same double, and a whole number
// keeps its ".0". For example 0.1 * 7 is not 0.7 and is written as 0.7000000000000001.
TEST(SettingsFileText, OpacityInShortestExactForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.35, "0.35"},
        {0.5, "0.5"},
        {0.94, "0.94"},
        {0.7000000000000001, "0.7000000000000001"},
        {0.9999999999999999, "0.9999999999999999"},
        {0.1 * 7, "0.7000000000000001"},
        {kNaN, "1.0"},  // never written as a non-number
    };
    for (const Case& c : cases) {
        const std::string text = tb::settings_file_text(with_opacity(c.value));
        // Only the opening line is compared. The trailing comma shows another key always follows
        // opacity.
        const std::string expected = std::string("{\n  \"opacity\": ") + c.text + ",";
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.value;
        // NaN is skipped because its text is "1.0" and NaN never compares equal anyway.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(c.text, nullptr), c.value);
        }
    }
}

// Parsing keeps a valid opacity as read, so 7 stays 7 and 0.94 stays 0.94, and the integer 1
// counts as a number. Duplicate extra keys keep the last value, but a duplicated fixed key makes
// the whole parse fail. windowBounds counts as set for any non-null value. An absent key leaves
// opacity at the defaults' 0.94 normalised to 1.0. Application defaults are added to extra only
// for keys that were present with the wrong kind; null for such a key is kept.
TEST(ParseSettings, ShapesAndKinds) {
    struct Case {
        const char* text;
        bool parses;
        double opacity = 1.0;
        bool always_on_top = false;
        const char* extra = "{}";  // expected `extra` as JSON
        bool has_bounds = false;
        std::vector<std::string> wrong_kind = {};  // keys that took their defaults
    };
    // An application's defaults: they give its keys their kinds.
    const tb::DefaultSettings defaults = {
        {"outDir", ""}, {"openWhenDone", false}, {"ocr", false}, {"opacity", 0.94}};
    const Case cases[] = {
        {R"({})", true},
        {R"({"opacity": 0.94})", true, 0.94},  // normalising is the loader's work
        {R"({"opacity": 7})", true, 7},
        {R"({"opacity": 1})", true, 1.0},
        {" \n{\"alwaysOnTop\": true}\n\t ", true, 1.0, true},
        {R"({"windowBounds": null})", true},
        {R"({"windowBounds": [1]})", true, 1.0, false, "{}", true},
        {R"({"zeta": 1, "alpha": {"b": null}})", true, 1.0, false,
         R"({"alpha": {"b": null}, "zeta": 1})"},
        {R"({"a": 1, "a": 2})", true, 1.0, false, R"({"a": 2})"},
        {R"({"outDir": null, "openWhenDone": true})", true, 1.0, false,
         R"({"openWhenDone": true, "outDir": null})"},
        // Only the top level holds the fixed keys: a nested value may repeat their names.
        {R"({"panel": {"opacity": "x", "opacity": 2}, "opacity": 0.5})", true, 0.5, false,
         R"({"panel": {"opacity": 2}})"},
        // One rule for every key: a value of the wrong kind takes that key's default alone (the
        // opacity's 0.94 normalised to 1.0); every other key is kept.
        {R"({"opacity": "0.5", "alwaysOnTop": true, "alpha": 1})",
         true,
         1.0,
         true,
         R"({"alpha": 1})",
         false,
         {"opacity"}},
        {R"({"opacity": null})", true, 1.0, false, "{}", false, {"opacity"}},
        {R"({"alwaysOnTop": "yes", "opacity": 0.5})",
         true,
         0.5,
         false,
         "{}",
         false,
         {"alwaysOnTop"}},
        {R"({"startMinimised": 0})", true, 1.0, false, "{}", false, {"startMinimised"}},
        {R"({"ocr": "yes", "outDir": 5, "openWhenDone": true, "zeta": "z"})",
         true,
         1.0,
         false,
         R"({"ocr": false, "openWhenDone": true, "outDir": "", "zeta": "z"})",
         false,
         {"ocr", "outDir"}},
        {R"({"openWhenDone": 1, "ocr": [true]})",
         true,
         1.0,
         false,
         R"({"ocr": false, "openWhenDone": false})",
         false,
         {"ocr", "openWhenDone"}},
        // Failures: not JSON, not an object, a fixed key twice, trailing text.
        {"", false},
        {"not json", false},
        {R"([1, 2])", false},
        {R"("text")", false},
        {R"(null)", false},
        {R"({"opacity": 0.5, "opacity": 0.6})", false},
        {R"({"alwaysOnTop": true, "alwaysOnTop": true})", false},
        {R"({"windowBounds": 1, "windowBounds": 1})", false},
        {R"({"opacity": 0.5} x)", false},
        {R"({"opacity": 0.5}{})", false},
        {R"({"opacity": 0.5,})", false},
        {"{\"a\": 1 /* note */}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> wrong_kind;
        const auto parsed = tb::parse_settings(c.text, defaults, &wrong_kind);
        // ASSERT stops this case here, so a parse that should not have failed is never
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) {
            continue;
        }
        std::sort(wrong_kind.begin(), wrong_kind.end());
        EXPECT_EQ(wrong_kind, c.wrong_kind);
        EXPECT_EQ(parsed->opacity, c.opacity);
        EXPECT_EQ(parsed->alwaysOnTop, c.always_on_top);
        // None of the cases sets startMinimised to true; 0 is the wrong kind and falls back to
        // false.
        EXPECT_FALSE(parsed->startMinimised);
        // Converting the map to JSON makes the check independent of key order.
        EXPECT_EQ(json(parsed->extra), json::parse(c.extra));
        EXPECT_EQ(parsed->windowBounds.has_value(), c.has_bounds);
    }
}

// A value is refused once nesting, counting the outer object, goes past 64 levels. The same check
// also reports text over 1 MiB.
TEST(ParseSettings, NestingLimit) {
    // nested(n) wraps n - 1 arrays inside the top object, giving depth n; for example nested(2) is
    // {"a": []}. levels must be at least 1.
    const auto nested = [](int levels, const std::string& inner = "") {
        return "{\"a\": " + std::string(levels - 1, '[') + inner + std::string(levels - 1, ']') +
               "}";
    };
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {nested(64), true},
        {nested(65), false},
        {nested(10'000), false},
        // Deep and unclosed: refused without building (or tearing down) a deep tree.
        {"{\"a\": " + std::string(100'000, '['), false},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {nested(64, R"("[[[[{{{{\"[[[[")"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(tb::parse_settings(c.text).has_value(), c.parses);
        // The limit check agrees with the parser on every case: accepted text gives no error, and
        // each refusal here is reported as a limit error.
        EXPECT_EQ(tb::settings_text_limit_error(c.text).has_value(), !c.parses);
    }
    EXPECT_EQ(tb::settings_text_limit_error(nested(65)), "nested deeper than 64 levels");
    // One byte over 1 MiB is refused by size even though the text is only spaces.
    EXPECT_EQ(tb::settings_text_limit_error(std::string((1 << 20) + 1, ' ')), "larger than 1 MiB");
}

// Fixed keys holding the wrong kind are ignored and the struct's own defaults stay (opacity 1.0,
// false). windowBounds takes any value, and other keys go to extra.
TEST(SettingsFromDefaults, TakesOnlyValuesOfTheRightKind) {
    const auto s = tb::settings_from_defaults({{"opacity", "0.5"},
                                               {"alwaysOnTop", "yes"},
                                               {"startMinimised", true},
                                               {"windowBounds", {{"w", 3}}},
                                               {"outDir", ""}});
    EXPECT_EQ(s.opacity, 1.0);
    EXPECT_FALSE(s.alwaysOnTop);
    EXPECT_TRUE(s.startMinimised);
    EXPECT_EQ(s.windowBounds, json({{"w", 3}}));
    EXPECT_EQ(json(s.extra), json({{"outDir", ""}}));
    // A default opacity of 0.2 is clamped to 0.35.
    EXPECT_EQ(tb::settings_from_defaults({{"opacity", 0.2}}).opacity, 0.35);
    // Empty defaults give exactly the default-constructed struct.
    EXPECT_EQ(tb::settings_from_defaults({}), PersistedSettings{});
}

// Merging clamps opacity but does not normalise it: 0.94 stays 0.94, 0.2 becomes 0.35 and 7
// becomes 1.0. A value of the wrong kind leaves the old value. Null is stored for outDir and for
// windowBounds. A partial that is not an object changes nothing.
TEST(MergeSettings, AppliesEachKeyByItsKind) {
    struct Case {
        const char* partial;
        const char* expected;  // the settings object afterwards
    };
    // Starting point: opacity 0.5, alwaysOnTop false, startMinimised false, outDir "/o".
    const Case cases[] = {
        {R"({"opacity": 0.94})", R"({"opacity": 0.94})"},
        {R"({"opacity": 0.2})", R"({"opacity": 0.35})"},
        {R"({"opacity": 7})", R"({"opacity": 1.0})"},
        {R"({"opacity": "0.8"})", R"({})"},
        {R"({"alwaysOnTop": "yes"})", R"({})"},
        {R"({"alwaysOnTop": true, "startMinimised": true})",
         R"({"alwaysOnTop": true, "startMinimised": true})"},
        {R"({"outDir": null})", R"({"outDir": null})"},
        {R"({"windowBounds": null})", R"({"windowBounds": null})"},
        {R"({"windowBounds": {"x": 1}})", R"({"windowBounds": {"x": 1}})"},
        {R"({"alpha": [1], "zeta": "z"})", R"({"alpha": [1], "zeta": "z"})"},
        {R"({})", R"({})"},
        {R"([{"opacity": 0.7}])", R"({})"},
        {R"(5)", R"({})"},
        {R"("opacity")", R"({})"},
        {R"(null)", R"({})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partial);
        PersistedSettings s;
        s.opacity = 0.5;
        s.extra["outDir"] = "/o";
        // Each case lists only the keys that change; they are laid over the starting JSON.
        json expected = tb::settings_to_json(s);
        expected.update(json::parse(c.expected));
        tb::merge_settings(s, json::parse(c.partial));
        EXPECT_EQ(tb::settings_to_json(s), expected);
    }
    // Application keys are held to the kinds of their defaults the same way; null unsets them.
    const tb::DefaultSettings defaults = {{"outDir", ""}, {"ocr", false}, {"ocrLanguages", "eng"}};
    const Case app_cases[] = {
        {R"({"ocr": "yes"})", R"({})"},
        {R"({"outDir": 5, "ocr": true})", R"({"ocr": true})"},
        {R"({"outDir": null, "ocrLanguages": "deu"})",
         R"({"outDir": null, "ocrLanguages": "deu"})"},
        {R"({"ocrLanguages": ["deu"], "other": ["any"]})", R"({"other": ["any"]})"},
    };
    for (const Case& c : app_cases) {
        SCOPED_TRACE(c.partial);
        PersistedSettings s;
        s.extra = {{"outDir", "/o"}, {"ocr", false}, {"ocrLanguages", "eng"}};
        json expected = tb::settings_to_json(s);
        expected.update(json::parse(c.expected));
        tb::merge_settings(s, json::parse(c.partial), defaults);
        EXPECT_EQ(tb::settings_to_json(s), expected);
    }
    PersistedSettings s;
    // A NaN opacity merges as 1.0, the same as clamping gives.
    tb::merge_settings(s, json{{"opacity", kNaN}});
    EXPECT_EQ(s.opacity, 1.0);
}

// settings_to_json gives one object in which the fixed fields take their values from the struct
// even when extra holds a key of the same name.
TEST(SettingsToJson, OneFlatObject) {
    PersistedSettings s;
    s.opacity = 0.6;
    s.startMinimised = true;
    s.windowBounds = json::array({1, 2});
    s.extra = {{"outDir", "/x"}, {"opacity", 0.1}};  // a fixed key in `extra` never wins
    EXPECT_EQ(tb::settings_to_json(s), json::parse(R"({"opacity": 0.6, "alwaysOnTop": false,
        "startMinimised": true, "windowBounds": [1, 2], "outDir": "/x"})"));
    EXPECT_EQ(tb::settings_to_json(PersistedSettings{}),
              json::parse(R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false})"));
    // The default opacity stays a float, so the file text writes "1.0" rather than "1".
    EXPECT_TRUE(tb::settings_to_json(PersistedSettings{})["opacity"].is_number_float());
    // The 0.1 held under "opacity" in extra never reaches the file text.
    EXPECT_EQ(tb::settings_file_text(s).find("0.1"), std::string::npos);
}

}  // namespace
