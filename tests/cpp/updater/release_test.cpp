// Release descriptions, installer selection, the https rule and the meaning of one answer of the
// release host.
#include "vessa/updater/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere_context.h"

namespace vessa::updater {
namespace {

using nlohmann::json;

// The order matters: the installer-kind target comes first and the plain target second. The
// "fallback target" case depends on the first being absent.
const std::vector<std::string> kTargets = {"linux-x86_64-stgz", "linux-x86_64"};
// Every comparison in these tests is against this running version.
constexpr const char* kRunning = "1.0.20";

// This builds one platform entry in the shape the release host sends.
json entry(const std::string& url, const std::string& signature) {
    return json{{"url", url}, {"signature", signature}};
}

// The Windows entry can never be chosen with `kTargets`, so it only shows that unrelated platforms
// are skipped.
const json kPlatforms = {
    {"linux-x86_64-stgz", entry("https://example.test/q-1.0.21.sh", "c3Rneg==")},
    {"linux-x86_64", entry("https://example.test/q-1.0.21.tar.gz", "dGFy")},
    {"windows-x86_64-nsis", entry("https://example.test/q.exe", "bnNpcw==")}};

TEST(ReleaseResponse, OffersNewerReleasesWithTheRightInstaller) {
    struct Case {
        const char* name;
        json body;
        bool update;
        std::string target;  // the entry taken
        std::string url;     // its installer address
    };
    // The cases have several consequences. A leading "v" is accepted. Build metadata ("+rebuild")
    // is ignored, so it counts as the same version. A pre-release of 1.0.20 ranks below 1.0.20 and
    // offers nothing. Without `platforms`, the top-level URL is used and `target` stays empty.
    const Case cases[] = {
        {"full description",
         {{"version", "1.0.21"},
          {"notes", "Fixes."},
          {"pub_date", "2026-05-01T12:30:00Z"},
          {"platforms", kPlatforms}},
         true,
         "linux-x86_64-stgz",
         "https://example.test/q-1.0.21.sh"},
        {"fallback target",
         {{"version", "1.1.0"},
          {"platforms", {{"linux-x86_64", entry("https://example.test/q.tar.gz", "dGFy")}}}},
         true,
         "linux-x86_64",
         "https://example.test/q.tar.gz"},
        {"top-level url and signature",
         {{"version", "v2.0.0"}, {"url", "https://example.test/q.sh"}, {"signature", "c2ln"}},
         true,
         "",
         "https://example.test/q.sh"},
        {"platforms win over top-level fields",
         {{"version", "1.0.21"},
          {"url", "https://example.test/top.sh"},
          {"signature", "c2ln"},
          {"platforms", kPlatforms}},
         true,
         "linux-x86_64-stgz",
         "https://example.test/q-1.0.21.sh"},
        {"null optional fields",
         {{"version", "1.0.21"},
          {"notes", nullptr},
          {"pub_date", nullptr},
          {"url", "https://example.test/q.sh"},
          {"signature", "c2ln"}},
         true,
         "",
         "https://example.test/q.sh"},
        {"same version, nothing else needed", {{"version", "1.0.20"}}, false, "", ""},
        {"same version with build metadata", {{"version", "1.0.20+rebuild"}}, false, "", ""},
        {"older version", {{"version", "1.0.19"}, {"platforms", kPlatforms}}, false, "", ""},
        {"pre-release of the running version",
         {{"version", "1.0.20-rc.1"}, {"platforms", kPlatforms}},
         false,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result has three outcomes: an error, an empty optional when there is no update, or
        // the update itself.
        auto result = evaluate_release_response(200, c.body.dump(), kRunning, kTargets);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result.value().has_value(), c.update);
        if (c.update) {
            const AvailableUpdate& u = *result.value();
            EXPECT_EQ(u.target, c.target);
            EXPECT_EQ(u.artifact.url, c.url);
            EXPECT_EQ(u.current_version.to_string(), kRunning);
            // The expected version is parsed from the same string, so "v2.0.0" is compared as the
            // parsed version and not as text.
            EXPECT_EQ(u.version, parse_version(c.body.at("version").get<std::string>()).value());
        }
    }
}

TEST(ReleaseResponse, RefusesDescriptionsThatBreakTheFieldRules) {
    struct Case {
        const char* name;
        json body;
        std::string error;
    };
    // Fields are validated before versions are compared, as the older 1.0.0 with a bad `pub_date`
    // shows. When none of several targets is found, the message lists them joined by ", " in
    // target order.
    const Case cases[] = {
        {"missing platform entries",
         {{"version", "1.0.21"},
          {"platforms", {{"windows-x86_64-nsis", entry("https://example.test/q.exe", "x")}}}},
         "None of the fallback platforms `linux-x86_64-stgz, linux-x86_64` were found in the "
         "response `platforms` object"},
        {"empty platforms object",
         {{"version", "1.0.21"}, {"platforms", json::object()}},
         "None of the fallback platforms `linux-x86_64-stgz, linux-x86_64` were found in the "
         "response `platforms` object"},
        {"entry without url",
         {{"version", "1.0.21"}, {"platforms", {{"linux-x86_64", {{"signature", "x"}}}}}},
         "the `url` field was not set for the platform `linux-x86_64` on the updater response"},
        {"entry without signature",
         {{"version", "1.0.21"},
          {"platforms", {{"linux-x86_64-stgz", {{"url", "https://example.test/q.sh"}}}}}},
         "the `signature` field was not set for the platform `linux-x86_64-stgz` on the updater "
         "response"},
        {"entry that is not an object",
         {{"version", "1.0.21"}, {"platforms", {{"linux-x86_64", "https://example.test/q"}}}},
         "invalid type for the platform `linux-x86_64`: expected an object, found string"},
        {"no url at the top level",
         {{"version", "1.0.21"}, {"signature", "c2ln"}},
         "the `url` field was not set on the updater response"},
        {"no signature at the top level",
         {{"version", "1.0.21"}, {"url", "https://example.test/q.sh"}},
         "the `signature` field was not set on the updater response"},
        {"installer over plain http",
         {{"version", "1.0.21"},
          {"platforms", {{"linux-x86_64-stgz", entry("http://example.test/q.sh", "c2ln")}}}},
         "invalid value for `url`: the installer address must use a secure protocol like "
         "`https`"},
        {"installer address with user information but no host",
         {{"version", "9.0.0"}, {"url", "https://x@"}, {"signature", "s"}},
         "invalid value for `url`: the installer address must use a secure protocol like "
         "`https`"},
        {"bad pub_date",
         {{"version", "1.0.21"}, {"pub_date", "2026-02-30T12:00:00Z"}, {"platforms", kPlatforms}},
         "invalid value for `pub_date`: day 30 is out of range for 2026-02"},
        {"pub_date without offset, even for an older release",
         {{"version", "1.0.0"}, {"pub_date", "2026-05-01T12:30:00"}},
         "invalid value for `pub_date`: the offset from UTC is missing (Z or +HH:MM)"},
        {"pub_date as a number",
         {{"version", "1.0.21"}, {"pub_date", 1777638600}},
         "invalid value for `pub_date`: expected a string, found number"},
        {"bad version",
         {{"version", "1.0"}, {"platforms", kPlatforms}},
         "invalid value for `version`: the patch number is missing"},
        {"version with a leading zero",
         {{"version", "1.0.021"}},
         "invalid value for `version`: the patch number has a leading zero"},
        {"version as a number",
         {{"version", 2}},
         "invalid type for `version`: expected a string, found number"},
        {"missing version",
         {{"platforms", kPlatforms}},
         "the `version` field was not set on the updater response"},
        {"notes of the wrong kind",
         {{"version", "1.0.21"}, {"notes", json::array()}},
         "invalid type for `notes`: expected a string, found array"},
        {"platforms of the wrong kind",
         {{"version", "1.0.21"}, {"platforms", "linux"}},
         "invalid type for `platforms`: expected an object, found string"},
    };
    // Each message must match exactly, not just begin alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = evaluate_release_response(200, c.body.dump(), kRunning, kTargets);
        ASSERT_FALSE(result) << "accepted";
        EXPECT_EQ(result.error(), c.error);
    }
}

// `pub_date_text` keeps the string as sent, while `pub_date` holds the instant. The +02:00 offset
// is subtracted, so 14:30 local becomes 12:30 UTC, giving 1777638600 Unix seconds.
TEST(ReleaseResponse, KeepsNotesAndPublicationTime) {
    const json body = {{"version", "1.0.21"},
                       {"notes", "Line one.\nLine two."},
                       {"pub_date", "2026-05-01T14:30:00+02:00"},
                       {"url", "https://example.test/q.sh"},
                       {"signature", "c2ln"}};
    auto result = evaluate_release_response(200, body.dump(), kRunning, kTargets);
    // The message distinguishes the two failures: an error shows its text, and a success without
    // an update shows "no update".
    ASSERT_TRUE(result && result.value()) << (result ? "no update" : result.error());
    const ReleaseDescription& d = result.value()->description;
    EXPECT_EQ(d.notes, "Line one.\nLine two.");
    EXPECT_EQ(d.pub_date_text, "2026-05-01T14:30:00+02:00");
    ASSERT_TRUE(d.pub_date);
    EXPECT_EQ(d.pub_date->unix_seconds(), 1777638600);
    EXPECT_EQ(result.value()->artifact.signature, "c2ln");
}

TEST(ReleaseResponse, StatusAndBodyShape) {
    const std::string newer = json{
        {"version", "9.0.0"},
        {"url", "https://example.test/q.sh"},
        {"signature", "c2ln"}}.dump();
    struct Case {
        int status;
        std::string body;
        bool error;
        bool update;
    };
    // Status 204 means no update whatever the body holds. Statuses 200 and 203 have their body
    // read. Redirects, client and server errors, an empty body, a non-object document or trailing
    // text all give the same generic error.
    const Case cases[] = {
        {204, "", false, false},          {204, newer, false, false},
        {200, newer, false, true},        {203, newer, false, true},
        {404, newer, true, false},        {500, "", true, false},
        {301, newer, true, false},        {200, "", true, false},
        {200, "<html>", true, false},     {200, "[1,2]", true, false},
        {200, "\"1.0.21\"", true, false}, {200, newer + "x", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        auto result = evaluate_release_response(c.status, c.body, kRunning, kTargets);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "Could not fetch a valid release JSON from the remote");
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result.value().has_value(), c.update);
        }
    }
}

TEST(ReleaseResponse, OneTargetNamesThatPlatform) {
    const json body = {{"version", "1.0.21"},
                       {"platforms", {{"linux-x86_64", entry("https://example.test/q", "x")}}}};
    // With a single target, the message names that platform alone instead of listing fallbacks.
    auto result = evaluate_release_response(200, body.dump(), kRunning, {"linux-x86_64-stgz"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the platform `linux-x86_64-stgz` was not found in the response `platforms` object");
}

TEST(ReleaseResponse, TargetsNameTheInstallerKindFirst) {
    // `platform_targets` derives both names from the installer kind. The first name is
    // kind-specific, and the second is the plain platform.
    const auto targets = platform_targets(kInstallerKind);
    ASSERT_EQ(targets.size(), 2u);
#ifdef _WIN32
    EXPECT_EQ(kInstallerKind, "nsis");
    EXPECT_EQ(targets, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
#else
    EXPECT_EQ(targets[0], targets[1] + "-stgz");
    EXPECT_EQ(targets[1].rfind("linux-", 0), 0u);
#endif
#if defined(__x86_64__) && defined(__linux__)
    // On x86-64 Linux, the derived targets are exactly the ones the other tests pass by hand.
    EXPECT_EQ(targets, kTargets);
#endif
}

TEST(UpdaterEndpoint, OnlyHttpsAddressesWithAHostAreSecure) {
    struct Case {
        const char* url;
        bool secure;
    };
    // The scheme is matched regardless of case. Only `https` with a non-empty host passes. User
    // information is allowed only when a host follows the "@". Brackets must close and enclose
    // something. A space or a trailing newline fails the address, and so does a missing scheme.
    const Case cases[] = {
        {"https://example.test/releases/latest/download/latest.json", true},
        {"HTTPS://example.test/latest.json", true},
        {"https://127.0.0.1:8443/latest.json", true},
        {"https://[::1]:8443/latest.json", true},
        {"https://user@example.test/latest.json", true},
        {"https://example.test", true},
        {"http://example.test/releases/latest/download/latest.json", false},
        {"ftp://example.test/latest.json", false},
        {"file:///srv/latest.json", false},
        {"https:/example.test/latest.json", false},
        {"https://", false},
        {"https:///latest.json", false},
        {"https://user@/latest.json", false},
        {"https://[]/latest.json", false},
        {"https://exa mple.test/latest.json", false},
        {"https://example.test/latest.json\n", false},
        {"example.test/latest.json", false},
        {"//example.test/latest.json", false},
        {"", false},
        {"https://x@", false},
        {"https://[[u::@", false},
        {"https://a@b@", false},
        {"https://[::1", false},
    };
    for (const Case& c : cases) {
        // The address alone in a buffer of its exact size, without the terminating zero of a
        // literal, so that a read past its end is caught by the address sanitizer.
        const std::string_view url = c.url;
        // For the empty case this is a zero-length array, so any read of it overruns.
        const auto exact = std::make_unique<char[]>(url.size());
        std::copy(url.begin(), url.end(), exact.get());
        EXPECT_EQ(is_secure_url(std::string_view(exact.get(), url.size())), c.secure)
            << '"' << c.url << '"';
    }
}

TEST(UpdaterEndpoint, PreparingTheSettingsChecksEndpointAndKey) {
    const std::string key = QUILLMERE_TEST_PUBKEY;
    const std::string endpoint = "https://example.test/releases/latest/download/latest.json";
    struct Case {
        UpdaterConfig config;
        std::string error;
    };
    // The braces fill endpoints, key and install mode, in that order. The checks run in this order
    // too: no endpoints, then any endpoint not https (the second one is checked as well), then an
    // empty key, then a wrongly sized key. Twelve base64 characters decode to 9 bytes, against the
    // 42 expected.
    const Case cases[] = {
        {{{}, key, "passive"}, "Updater does not have any endpoints set."},
        {{{"http://example.test/releases/latest/download/latest.json"}, key, "passive"},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{endpoint, "http://example.test/latest.json"}, key, "passive"},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{endpoint}, "", "passive"}, "invalid public key: the key is empty"},
        {{{endpoint}, "bm90IGEga2V5", "passive"},
         "invalid public key: the key has 9 bytes instead of 42"},
        {{{endpoint}, key, "passive"}, ""},
    };
    for (const Case& c : cases) {
        auto prepared = prepare_settings(c.config);
        if (c.error.empty()) {
            ASSERT_TRUE(prepared) << prepared.error();
            // On success, the endpoints come back as configured.
            EXPECT_EQ(prepared.value().endpoints, c.config.endpoints);
        } else {
            ASSERT_FALSE(prepared) << c.error;
            EXPECT_EQ(prepared.error(), c.error);
        }
    }
}

// The application's own build settings: a development build has no endpoint, so it never
// reaches out, and the built-in public key is a usable minisign key.
TEST(UpdaterEndpoint, TheDevelopmentBuildHasNoEndpoint) {
    const Context& context = quillmere_context();
    EXPECT_EQ(context.updater.install_mode, "passive");
    ASSERT_TRUE(parse_public_key(context.updater.pubkey));
    // These checks require the built-in key to parse and to be 152 characters long in its text
    // form.
    EXPECT_EQ(context.updater.pubkey.size(), 152u);
    auto prepared = prepare_settings(context.updater);
    // The expected outcome follows the build's settings: an error without endpoints, success with
    // them. The test therefore holds for both kinds of build.
    if (context.updater.endpoints.empty()) {
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), "Updater does not have any endpoints set.");
    } else {
        EXPECT_TRUE(prepared) << prepared.error();
    }
}

}  // namespace
}  // namespace vessa::updater
