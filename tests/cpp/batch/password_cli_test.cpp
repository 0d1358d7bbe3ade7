// `quillmere convert --password-stdin` and `quillmere preview --password-stdin`: the real
// executable and the real PDF host on generated locked PDFs (AES-256 and RC4), with HOME and
// XDG_CONFIG_HOME in a temporary folder. The password shows up nowhere it was not sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "process_runner.h"
#include "test_files.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::kFixtures;
// The user password of the locked fixtures; the cases below also derive their wrong answers from
// it.
constexpr const char* kPassword = "user-secret";
using testing::kNeeded;
using testing::kWrong;

// Each test gets its own temporary folder, holding a fake home, its config folder, the outputs and
// the standard input file, so every run starts with no saved settings.
class PasswordCli : public ::testing::Test {
  protected:
    // Runs `quillmere <args>` with `input` on standard input (none: /dev/null).
    testing::ProgramOutcome run(const std::vector<std::string>& args,
                                const std::optional<std::string>& input) {
        std::vector<std::string> argv = {QUILLMERE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        // The caller's HOME and XDG_CONFIG_HOME are replaced, so any settings a run writes land
        // inside tmp_, where ThePasswordShowsUpNowhere scans for the secret.
        std::vector<std::string> env = testing::environment_without({"HOME", "XDG_CONFIG_HOME"});
        env.push_back("HOME=" + home().string());
        env.push_back("XDG_CONFIG_HOME=" + (home() / "config").string());
        // Standard input comes from a file only when `input` is given; each call overwrites the
        // same "stdin" file.
        std::optional<fs::path> stdin_file;
        if (input) {
            stdin_file = tmp_.path() / "stdin";
            testing::write_file(*stdin_file, *input);
        }
        testing::RunningProgram program(argv, {std::nullopt, env, false}, stdin_file);
        const int status = program.wait();
        // The outcome keeps the exit status, standard output and standard error for the checks.
        return {status, program.out(), program.err()};
    }

    fs::path home() const { return tmp_.path() / "home"; }
    fs::path out() const { return tmp_.path() / "out"; }
    static std::string pdf(const std::string& name) { return (kFixtures / name).string(); }
    // The locked fixtures hold the same text as one-page.pdf, so both convert and preview compare
    // against this one expected string.
    static std::string text() {
        return json::parse(testing::read_file(kFixtures / "expected.json"))
            .at("one-page.pdf")
            .at("text")
            .get<std::string>();
    }

    TempDir tmp_;
};

TEST_F(PasswordCli, ConvertTriesThePasswordOnEveryLockedPdf) {
    struct Case {
        const char* label;
        std::optional<std::string> input;  // standard input; none: no --password-stdin
        const char* error;                 // of each locked PDF; nothing: converted
    };
    // Only the line end is dropped from the input: "user-secret \n" keeps its space and is
    // therefore wrong, while a missing newline still works.
    const std::vector<Case> cases = {
        {"right", std::string(kPassword) + "\n", nullptr},
        {"right, no line end", std::string(kPassword), nullptr},
        {"wrong", "user-secret \n", kWrong},
        {"none", std::nullopt, kNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared between cases, so outputs left by an earlier case cannot satisfy a later one.
        fs::remove_all(out());
        std::vector<std::string> args = {"convert", "--json", "-o", out().string()};
        if (c.input) {
            args.push_back("--password-stdin");
        }
        for (const char* name : {"password.pdf", "one-page.pdf", "password-rc4.pdf"}) {
            args.push_back(pdf(name));
        }
        const auto outcome = run(args, c.input);
        // Exit status is 1 when any file fails and 0 when all three convert.
        EXPECT_EQ(outcome.status, c.error == nullptr ? 0 : 1) << outcome.err;
        const json answer = json::parse(outcome.out);
        const json& results = answer.at("results");
        ASSERT_EQ(results.size(), 3u) << outcome.out;
        EXPECT_EQ(results[1].at("ok"), true) << "an unlocked PDF is converted all the same";
        // Indices 0 and 2 are the locked PDFs; 1 is unlocked.
        for (const std::size_t i : {0u, 2u}) {
            if (c.error == nullptr) {
                EXPECT_EQ(results[i].at("ok"), true) << results[i];
                EXPECT_EQ(testing::read_file(results[i].at("outPath").get<std::string>()), text());
            } else {
                EXPECT_EQ(results[i].at("error"), c.error) << results[i];
                // Each failure is also reported on standard error, not only in the JSON.
                EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
            }
        }
    }
}

TEST_F(PasswordCli, PreviewOpensALockedPdfWithThePassword) {
    struct Case {
        const char* file;
        std::optional<std::string> input;
        int status;
        std::string out;
        std::string err;
    };
    // Only the first input line is the password ("more lines" is ignored), and an unlocked PDF
    // ignores whatever is sent; failures print the host's message plus a newline on standard error
    // and nothing on standard output.
    const std::vector<Case> cases = {
        {"password.pdf", std::string(kPassword) + "\n", 0, text(), ""},
        {"password-rc4.pdf", std::string(kPassword) + "\nmore lines\n", 0, text(), ""},
        {"password-rc4.pdf", "wrong\n", 1, "", std::string(kWrong) + "\n"},
        {"password.pdf", std::nullopt, 1, "", std::string(kNeeded) + "\n"},
        {"one-page.pdf", "anything\n", 0, text(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.input ? *c.input : "(none)"));
        std::vector<std::string> args = {"preview"};
        if (c.input) {
            args.push_back("--password-stdin");
        }
        args.push_back(pdf(c.file));
        const auto outcome = run(args, c.input);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
    // The host's answer as it is, with the code that says what went wrong.
    const auto json_outcome =
        run({"preview", "--json", "--password-stdin", pdf("password.pdf")}, std::string("nope\n"));
    EXPECT_EQ(json::parse(json_outcome.out),
              (json{{"ok", false}, {"error", kWrong}, {"code", "password-wrong"}}));
    // collect rejects --password-stdin with status 2, unlike the status 1 of a file that fails.
    EXPECT_EQ(run({"collect", "--password-stdin", kFixtures.string()}, std::nullopt).status, 2);
}

TEST_F(PasswordCli, ThePasswordShowsUpNowhere) {
    // A wrong password on locked, broken, missing and unwritable inputs: every failure path.
    const std::string secret = "Qv9-never-shown";
    testing::write_file(out() / "password.txt", "");
    // With no write permission on password.txt, converting password.pdf into it also takes the
    // unwritable-output path.
    fs::permissions(out() / "password.txt", fs::perms::owner_read | fs::perms::group_read);
    const auto convert =
        run({"convert", "--json", "--password-stdin", "-o", out().string(), pdf("password.pdf"),
             pdf("password-rc4.pdf"), pdf("corrupt.pdf"), pdf("missing.pdf")},
            secret + "\n");
    EXPECT_EQ(convert.status, 1);
    const auto preview =
        run({"preview", "--json", "--password-stdin", pdf("corrupt.pdf")}, secret + "\n");
    EXPECT_EQ(preview.status, 1);
    // Neither stream of either run may contain the secret.
    for (const auto* outcome : {&convert, &preview}) {
        EXPECT_EQ(outcome->out.find(secret), std::string::npos) << outcome->out;
        EXPECT_EQ(outcome->err.find(secret), std::string::npos) << outcome->err;
    }
    // Nor in any file the runs left: the settings, the outputs.
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
        // The stdin file holds the secret on purpose, so it alone is exempt.
        if (entry.is_regular_file() && entry.path().filename() != "stdin") {
            EXPECT_EQ(testing::read_file(entry.path()).find(secret), std::string::npos)
                << entry.path();
        }
    }
}

}  // namespace
}  // namespace quillmere
