// The context generator run on a small page folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder under the temp directory, named by process id and test name so
// concurrent runs do not collide. The folder holds a minimal CRLF page set, a copy of the app
// configuration, and a hidden stray file that must not be embedded.
class Generator : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vessa-gen-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears leftovers from an earlier run. This matters because the broken-input test calls
        // SetUp again for each case.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pages" / "vendor");
        write("pages/index.html",
              "<!doctype html>\r\n<html><head></head><body>\r\n"
              "<script src=\"app.js\"></script></body></html>\r\n");
        write("pages/app.js", "console.log('v1');\r\n");
        write("pages/preload-bridge.js", "window.x = 1;\r\n");
        write("pages/vendor/vessa-tray-bridge.js", "window.y = 2;\r\n");
        write("pages/.hidden.swp", "editor litter");
        fs::copy_file(QUILLMERE_CONFIG_FILE, dir_ / "conf.json");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& rel, const std::string& content) {
        // Binary mode keeps the CRLF bytes exactly as written.
        std::ofstream(dir_ / rel, std::ios::binary | std::ios::trunc) << content;
    }

    // Runs the generator; returns its exit status, with its standard error in `errors_`.
    int run(const std::string& extra = "") {
        // Each path is single-quoted for the shell, and standard error goes to err.txt so the
        // caller can read it back. extra is inserted unquoted, so callers quote their own option
        // values.
        std::string cmd = std::string("'") + VESSA_CONTEXT_GEN + "' --config '" +
                          (dir_ / "conf.json").string() + "' --pages '" +
                          (dir_ / "pages").string() + "' --out-cpp '" + out_cpp().string() +
                          "' --out-header '" + (dir_ / "ctx.h").string() +
                          "' --function test_ctx --updater-pubkey '" + QUILLMERE_TEST_PUBKEY +
                          "' " + extra + " 2>'" + (dir_ / "err.txt").string() + "'";
        int status = std::system(cmd.c_str());
        errors_ = context_test::read_file((dir_ / "err.txt").string());
        // A generator stopped by a signal yields -1, which never equals the expected 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path out_cpp() const { return dir_ / "ctx.cpp"; }
    std::string generated() const { return context_test::read_file(out_cpp().string()); }

    fs::path dir_;
    std::string errors_;
};

TEST_F(Generator, ReembedsAndRehashesAChangedScript) {
    ASSERT_EQ(run(), 0) << errors_;
    const std::string v1 = context_test::hash_source_of("console.log('v1');\r\n");
    std::string first = generated();
    EXPECT_NE(first.find(v1), std::string::npos);
    EXPECT_NE(first.find("//   /app.js: "), std::string::npos);
    EXPECT_EQ(first.find(".hidden.swp"), std::string::npos);
    EXPECT_NE(context_test::read_file((dir_ / "ctx.h").string())
                  .find("const vessa::Context& test_ctx();"),
              std::string::npos);

    write("pages/app.js", "console.log('version two');\r\n");
    ASSERT_EQ(run(), 0) << errors_;
    std::string second = generated();
    EXPECT_EQ(second.find(v1), std::string::npos);
    EXPECT_NE(second.find(context_test::hash_source_of("console.log('version two');\r\n")),
              std::string::npos);
    EXPECT_NE(second.find("//   /app.js: "), std::string::npos);
    EXPECT_NE(first, second);
}

TEST_F(Generator, LeavesAnUnchangedOutputUntouched) {
    ASSERT_EQ(run(), 0) << errors_;
    // Back-dates the output by an hour. A second run with identical input must leave this time in
    // place, whereas a rewrite would move it to now.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(out_cpp(), old_time);
    ASSERT_EQ(run(), 0) << errors_;
    EXPECT_EQ(fs::last_write_time(out_cpp()), old_time);
}

// An endpoint given on the command line is emitted as an emplace_back line. Without the option, no
// endpoint code is generated at all.
TEST_F(Generator, TakesAnEndpointEndingInTheManifestPath) {
    const std::string good =
        "https://updates.quillmere.io/desktop/releases/latest/download/latest.json";
    ASSERT_EQ(run("--updater-endpoint '" + good + "'"), 0) << errors_;
    EXPECT_NE(generated().find("c.updater.endpoints.emplace_back(\"" + good + "\");"),
              std::string::npos);
    ASSERT_EQ(run(), 0) << errors_;
    EXPECT_EQ(generated().find("c.updater.endpoints"), std::string::npos);
}

// Each case damages the fixture or adds a bad option, then expects exit status 1 and a message
// fragment on standard error. Both endpoint cases share one message, so a wrong manifest path is
// reported like plain http.
TEST_F(Generator, RefusesBrokenInputWithAClearError) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string extra;
        const char* message;
    };
    const Case cases[] = {
        {"inline script",
         [&] { write("pages/index.html", "<html><head><script>alert(1)</script></head></html>"); },
         "", "inline script in /index.html"},
        {"plain http endpoint", [] {},
         "--updater-endpoint 'http://example.org/releases/latest/download/latest.json'",
         "updater endpoint must be an https:// address"},
        {"wrong manifest path", [] {},
         "--updater-endpoint 'https://example.org/releases/latest.json'",
         "updater endpoint must be an https:// address"},
        {"bad public key", [] {}, "--updater-pubkey 'bm90IGEga2V5Cg=='",
         "updater public key is not the Base64 of a minisign public-key file"},
        {"missing hashed script", [&] { fs::remove(dir_ / "pages/preload-bridge.js"); }, "",
         "hashed script not in the page folder: preload-bridge.js"},
        {"broken configuration", [&] { write("conf.json", "{ \"identity\": "); }, "",
         "cannot parse"},
    };
    for (const auto& c : cases) {
        // Rebuilds the folder, so the previous case's damage does not carry over.
        SetUp();
        c.damage();
        EXPECT_EQ(run(c.extra), 1) << c.what;
        EXPECT_NE(errors_.find(c.message), std::string::npos) << c.what << ": " << errors_;
    }
}

}  // namespace
