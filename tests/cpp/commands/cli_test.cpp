// The command-line mode of the real executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Outcome = quillmere::testing::ProgramOutcome;

// Runs the executable with `args` (no shell), capturing both streams.
Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUILLMERE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return quillmere::testing::run_program(argv);
}

const fs::path kFixtures = QUILLMERE_FIXTURE_DIR;

json expected_texts() {
    std::ifstream in(kFixtures / "expected.json");
    return json::parse(in);
}

TEST(Cli, VersionHelpAndUsageErrors) {
    EXPECT_EQ(run({"--version"}).out, "1.0.20\n");
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("quillmere preview"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case usage[] = {
        {{"collect"}, "collect takes exactly one PATH"},
        {{"preview", "a.pdf", "b.pdf"}, "preview takes exactly one PDF"},
        {{"preview", "--bogus", "a.pdf"}, "unknown option --bogus"},
    };
    for (const auto& c : usage) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST(Cli, CollectPrintsOnePathPerLineOrTheError) {
    const Outcome listed = run({"collect", kFixtures.string()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find(fs::canonical(kFixtures / "one-page.pdf").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(listed.err, "");

    const fs::path json_file = kFixtures / "expected.json";
    const Outcome refused = run({"collect", json_file.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Not a PDF: " + json_file.string() + "\n");

    const Outcome as_json = run({"collect", "--json", json_file.string()});
    EXPECT_EQ(as_json.status, 1);
    EXPECT_EQ(json::parse(as_json.out),
              (json{{"ok", false}, {"error", "Not a PDF: " + json_file.string()}}));
}

TEST(Cli, PreviewPrintsTheExtractedText) {
    const json expected = expected_texts();
    const Outcome o = run({"preview", (kFixtures / "one-page.pdf").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string text = expected.at("one-page.pdf").at("text").get<std::string>();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    EXPECT_EQ(o.out, text);

    const Outcome as_json = run({"preview", "--json", (kFixtures / "ten-pages.pdf").string()});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    const json reply = json::parse(as_json.out);
    EXPECT_EQ(reply.at("ok"), true);
    EXPECT_EQ(reply.at("pages"), 10);
}

TEST(Cli, PreviewFailuresAreOneSentenceOnStandardError) {
    for (const char* name : {"password.pdf", "corrupt.pdf", "missing.pdf"}) {
        const Outcome o = run({"preview", (kFixtures / name).string()});
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.out, "") << name;
        ASSERT_FALSE(o.err.empty()) << name;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << name << ": " << o.err;
    }
}

}  // namespace
