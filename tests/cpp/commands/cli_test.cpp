// The command-line mode of the real executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the executable with `args` (no shell), capturing both streams through files.
Outcome run(const std::vector<std::string>& args) {
    const fs::path dir = fs::temp_directory_path();
    const fs::path out = dir / ("cli-out-" + std::to_string(getpid()));
    const fs::path err = dir / ("cli-err-" + std::to_string(getpid()));
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string exe = QUILLMERE_EXE;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return o;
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
