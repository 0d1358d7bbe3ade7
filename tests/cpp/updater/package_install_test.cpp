// The release artifact end to end: the self-extracting installer that CPack made (setup test
// package_stgz_installer) is signed with a throwaway key and verified, installed passively into
// temporary prefixes by the updater's install step, and the installed program extracts text from
// PDFs (preview and convert) when started from another folder, using the PDF host installed
// beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "updater/installer.h"
#include "updater_test_support.h"
#include "vessa/updater/minisign.h"

namespace vessa::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::bytes_of;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

constexpr const char* kAppId = "io.quillmere.desktop.pdftotext.app";
constexpr const char* kHostMarker = "lib/quillmere/sidecar/host.mjs";

class PackageInstall : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dir_ = new TempDir("quillmere-package"); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(installer_)) << installer_ << " was not made";
    }

    // Installs the artifact into a fresh prefix (the names given have spaces, one a quote).
    static fs::path install(const std::string& name) {
        const fs::path prefix = dir_->path() / name;
        fs::create_directories(prefix);
        auto ran = run_installer(bytes_of(read_file(installer_)), prefix);
        EXPECT_TRUE(ran) << ran.error();
        return prefix;
    }

    static inline TempDir* dir_ = nullptr;
    static inline const fs::path installer_ = QUILLMERE_INSTALLER;
};

TEST_F(PackageInstall, TheSignedInstallerVerifiesAndATamperedCopyDoesNot) {
    const auto keys = testing::KeyPair::generate(dir_->path(), "release");
    const std::string signature = testing::base64(keys.sign(installer_));
    std::string bytes = read_file(installer_);
    auto verified = verify(keys.public_base64(), signature, bytes_of(bytes));
    EXPECT_TRUE(verified) << verified.error();
    bytes[bytes.size() / 2] ^= 0x20;
    auto tampered = verify(keys.public_base64(), signature, bytes_of(bytes));
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(),
              "signature verification failed: the file does not match its signature");
    // The artifact is a program for its owner, not writable by anyone else.
    struct stat st {};
    ASSERT_EQ(::stat(installer_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PackageInstall, PassiveInstallLaysOutTheProgram) {
    const fs::path prefix = install("user's prefix");
    for (const std::string& file :
         {std::string("bin/quillmere"), std::string(kHostMarker),
          std::string("lib/quillmere/node_modules/pdfjs-dist/package.json"),
          std::string("lib/quillmere/node_modules/pdfjs-dist/legacy/build/pdf.mjs"),
          std::string("lib/quillmere/node_modules/pdfjs-dist/cmaps/UniJIS-UCS2-H.bcmap"),
          "share/applications/" + std::string(kAppId) + ".desktop",
          "share/metainfo/" + std::string(kAppId) + ".metainfo.xml",
          "share/icons/hicolor/32x32/apps/" + std::string(kAppId) + ".png",
          "share/icons/hicolor/256x256/apps/" + std::string(kAppId) + ".png"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    EXPECT_EQ(fs::status(prefix / "bin/quillmere").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // Only runtime files: no source maps, no npm bookkeeping, no leftovers of the install step.
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(entry.path().extension(), ".map") << entry.path();
        EXPECT_NE(name, ".bin") << entry.path();
        EXPECT_NE(name, ".package-lock.json") << entry.path();
        EXPECT_NE(name.rfind(".update-", 0), 0u) << entry.path();
    }
    const std::string desktop =
        read_file(prefix / "share/applications" / (std::string(kAppId) + ".desktop"));
    EXPECT_NE(desktop.find("Exec=quillmere %F\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/pdf;\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find(std::string("Icon=") + kAppId + "\n"), std::string::npos) << desktop;

    auto found = install_prefix_for(prefix / "bin" / "quillmere", kHostMarker);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), prefix);
}

TEST_F(PackageInstall, InstalledProgramFindsItsHostFromAnyFolder) {
    const fs::path prefix = install("prefix for preview");
    // The installed runtime, wrapped to note its working folder and arguments; a `node` on PATH
    // that must not run at all.
    const fs::path node = prefix / "lib/quillmere/node/bin/node";
    ASSERT_TRUE(fs::is_regular_file(node));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quillmere/node/LICENSE"));
    fs::rename(node, node.string() + ".real");
    const fs::path log = dir_->path() / "node-calls.txt";
    write_file(node, "#!/bin/sh\npwd -P >> '" + log.string() + "'\nprintf '%s\\n' \"$@\" >> '" +
                         log.string() + "'\nexec '" + node.string() + ".real' \"$@\"\n");
    fs::permissions(node, fs::perms::owner_all);
    const fs::path wrapper_dir = dir_->path() / "wrapper-bin";
    write_file(wrapper_dir / "node",
               "#!/bin/sh\necho 'node from PATH' >> '" + log.string() + "'\nexit 9\n");
    fs::permissions(wrapper_dir / "node", fs::perms::owner_all);
    const fs::path elsewhere = dir_->path() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::vector<std::string> env = {
        "PATH=" + wrapper_dir.string() + ":/usr/bin:/bin", "HOME=" + dir_->path().string(),
        "XDG_CONFIG_HOME=" + (dir_->path() / "config").string(), "LANG=C.UTF-8"};

    const fs::path fixtures = QUILLMERE_FIXTURE_DIR;
    const json expected = json::parse(read_file(fixtures / "expected.json"));
    const auto shown = run_program(
        {(prefix / "bin" / "quillmere").string(), "preview", (fixtures / "one-page.pdf").string()},
        elsewhere, env);
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string text = expected.at("one-page.pdf").at("text").get<std::string>();
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    EXPECT_EQ(shown.out, text);
    EXPECT_EQ(shown.err, "");
    // The host ran from the installed resource folder, not from the source tree, on the
    // installed runtime.
    EXPECT_EQ(read_file(log),
              fs::canonical(prefix / "lib" / "quillmere").string() + "\nsidecar/host.mjs\n");

    // A relative path is taken from the folder the program was started in.
    fs::copy_file(fixtures / "ten-pages.pdf", elsewhere / "ten pages.pdf");
    const auto relative =
        run_program({(prefix / "bin" / "quillmere").string(), "preview", "--json", "ten pages.pdf"},
                    elsewhere, env);
    ASSERT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(json::parse(relative.out).at("pages"), 10);

    // convert too: relative input and output folder, the text file written by the host.
    fs::copy_file(fixtures / "one-page.pdf", elsewhere / "one page.pdf");
    const auto converted = run_program(
        {(prefix / "bin" / "quillmere").string(), "convert", "-o", "texts", "one page.pdf"},
        elsewhere, env);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(read_file(elsewhere / "texts" / "one page.txt"),
              expected.at("one-page.pdf").at("text").get<std::string>());
}

// The installer run by hand: a prefix that does not exist yet is created, and --uninstall
// removes every file it laid out and the folders left empty, nothing else.
TEST_F(PackageInstall, InstallerCreatesAMissingPrefixAndUninstallsWhatItLaidOut) {
    const fs::path prefix = dir_->path() / "not yet" / "there";
    const auto installed = run_program({"sh", installer_.string(), "--prefix=" + prefix.string(),
                                        "--skip-license", "--exclude-subdir"});
    ASSERT_EQ(installed.status, 0) << installed.err << installed.out;
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin/quillmere"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/man/man1/quillmere.1"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/bash-completion/completions/quillmere"));
    // Another program's file in a shared folder.
    write_file(prefix / "share/applications/other.desktop", "[Desktop Entry]\n");

    const auto removed =
        run_program({"sh", installer_.string(), "--prefix=" + prefix.string(), "--uninstall"});
    ASSERT_EQ(removed.status, 0) << removed.err << removed.out;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        left.push_back(fs::relative(entry.path(), prefix).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"share", "share/applications",
                                              "share/applications/other.desktop"}));

    const auto again =
        run_program({"sh", installer_.string(), "--prefix=" + prefix.string(), "--uninstall"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("No quillmere install found in " + prefix.string()), std::string::npos)
        << again.err;
}

// An update removes what the previous install laid out and the new one does not carry, and
// keeps files that were never the installer's.
TEST_F(PackageInstall, AnUpdateRemovesFilesTheNewVersionNoLongerCarries) {
    const fs::path prefix = install("prefix with leftovers");
    write_file(prefix / "lib/quillmere/sidecar/retired.mjs", "old\n");
    write_file(prefix / "lib/quillmere/retired/data.txt", "old\n");
    write_file(prefix / "lib/quillmere/notes.txt", "the user's\n");
    std::string manifest = read_file(prefix / "lib/quillmere/installed-files");
    manifest += "lib/quillmere/sidecar/retired.mjs\nlib/quillmere/retired/data.txt\n";
    write_file(prefix / "lib/quillmere/installed-files", manifest);

    auto again = run_installer(bytes_of(read_file(installer_)), prefix);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(prefix / "lib/quillmere/sidecar/retired.mjs"));
    EXPECT_FALSE(fs::exists(prefix / "lib/quillmere/retired"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quillmere/sidecar/host.mjs"));
    EXPECT_EQ(read_file(prefix / "lib/quillmere/notes.txt"), "the user's\n");
    EXPECT_EQ(read_file(prefix / "lib/quillmere/installed-files").find("retired"),
              std::string::npos);
}

// An update replaces the files of a program that is still running (the updater runs the
// installer from inside it): the executable must be replaced, not rewritten in place.
TEST_F(PackageInstall, AnUpdateInstallsOverTheRunningCopy) {
    const fs::path prefix = install("updated prefix");
    const fs::path exe = prefix / "bin" / "quillmere";
    write_file(prefix / "lib/quillmere/sidecar/host.mjs", "stale\n");
    // Stand-in for the running program: a long sleep executed from the installed path.
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    pid_t running = -1;
    std::string exe_text = exe.string();
    std::string seconds = "60";
    char* argv[] = {exe_text.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);

    auto again = run_installer(bytes_of(read_file(installer_)), prefix);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(read_file(prefix / "lib/quillmere/sidecar/host.mjs"), "stale\n");
    const auto version = run_program({exe.string(), "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string(QUILLMERE_VERSION) + "\n");
}

}  // namespace
}  // namespace vessa::updater
