// The Windows updater's install step: the installer checked against its signature once more,
// started with the passive arguments and the program's own, and the program asked to end; any
// failure starts nothing and leaves the program running. (Signatures are made by the minisign
// tool, a Linux program here; the step itself is portable.)
#include <gtest/gtest.h>

#include "fake_app.h"
#include "updater/nsis_installer.h"
#include "updater_test_support.h"
#include "vessa/path_text.h"

namespace vessa::updater::testing {
namespace {

using Strings = std::vector<std::string>;

// Members initialise in declaration order, so `tmp` must stay first: `keys` and `temp_folder` are
// built from `tmp.path()`. The fixture shares one key pair, one fake app and the record of
// launches across every call a test makes.
struct Fixture {
    TempDir tmp;
    KeyPair keys = KeyPair::generate(tmp.path(), "release");
    fs::path temp_folder = tmp.path() / "temp";
    quillmere::testing::FakeApp app;
    std::vector<Strings> launches;
    // Nothing is started. Each argument list is recorded and success is reported, so tests read
    // `launches` to see what would have run and how often.
    LaunchProgram launch = [this](const fs::path&, const Strings& args) -> Result<Done> {
        launches.push_back(args);
        return Done{};
    };

    // The temp folder must exist before installing. The failure tests then require it to be empty
    // again afterwards.
    Fixture() { fs::create_directories(temp_folder); }

    // This is the key `install_with_nsis` verifies against. Updates signed by `keys` pass, and
    // those signed by any other pair fail.
    PublicKey key() const { return parse_public_key(keys.public_base64()).value(); }

    // An update whose installer holds `content`, signed by `signer`.
    AvailableUpdate signed_update(const std::string& content, const KeyPair& signer) {
        // Every call rewrites the same `setup.exe`. The signature is taken at once, so an earlier
        // update keeps the signature of its own content.
        const fs::path file = tmp.path() / "setup.exe";
        write_file(file, content);
        // Only the URL and signature travel in the update. The installer bytes are passed to
        // `install_with_nsis` separately, which lets a test sign one content and hand over
        // another.
        AvailableUpdate update;
        update.artifact.url = "https://example.test/setup.exe";
        update.artifact.signature = base64(signer.sign(file, false, "file:setup.exe"));
        return update;
    }
};

TEST(NsisUpdate, AVerifiedInstallerStartsWithTheProgramsArgumentsAndTheProgramEnds) {
    Fixture f;
    f.app.set_args({"C:\\Programs\\quillmere.exe", "--start-minimised"});
    const auto update = f.signed_update("MZ new version", f.keys);
    // The bytes passed here are exactly the signed content, so verification succeeds.
    auto installed = install_with_nsis(f.app, f.key(), update, bytes_of("MZ new version"),
                                       f.temp_folder, f.launch);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(f.launches.size(), 1u);
    const Strings& args = f.launches[0];
    // The six arguments are the installer path followed by five flags. The program's own first
    // argument, its executable path, is dropped, and only `--start-minimised` follows `/ARGS`.
    ASSERT_EQ(args.size(), 6u);
    // `args[0]` names the file written into the temp folder, and reading it back yields the
    // verified bytes.
    EXPECT_EQ(read_file(path_from_utf8(args[0])), "MZ new version");
    EXPECT_EQ(Strings(args.begin() + 1, args.end()),
              (Strings{"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}));
    // The program is asked to end exactly once, with code 0.
    EXPECT_EQ(f.app.exit_codes, std::vector<int>{0});
}

TEST(NsisUpdate, OffTheMainThreadTheEndIsAskedOfTheEventLoop) {
    Fixture f;
    // Off the main thread, the end is queued as a task rather than taken at once. `exit_codes`
    // stays empty until `run_tasks` drains the queue.
    f.app.main_thread = false;
    const auto update = f.signed_update("MZ", f.keys);
    ASSERT_TRUE(install_with_nsis(f.app, f.key(), update, bytes_of("MZ"), f.temp_folder, f.launch));
    EXPECT_TRUE(f.app.exit_codes.empty());
    f.app.run_tasks();
    EXPECT_EQ(f.app.exit_codes, std::vector<int>{0});
}

TEST(NsisUpdate, TamperedOrForeignInstallersAreRefusedAndTheProgramRunsOn) {
    Fixture f;
    const KeyPair other = KeyPair::generate(f.tmp.path(), "other");
    struct Row {
        std::string name;
        AvailableUpdate update;
        std::string bytes;
        std::string error_start;
    };
    // The "tampered" row signs "MZ good" but hands over "MZ evil". The "other key" row hands over
    // matching bytes whose signature comes from a pair that `f.key()` does not hold.
    const Row rows[] = {
        {"tampered", f.signed_update("MZ good", f.keys), "MZ evil",
         "signature verification failed: the file does not match its signature"},
        {"other key", f.signed_update("MZ good", other), "MZ good",
         "the signature was made with key "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto installed = install_with_nsis(f.app, f.key(), row.update, bytes_of(row.bytes),
                                           f.temp_folder, f.launch);
        ASSERT_FALSE(installed);
        // `rfind(prefix, 0) == 0` is a starts-with test. The other-key message goes on past
        // `row.error_start`, so only its start is compared.
        EXPECT_EQ(installed.error().rfind(row.error_start, 0), 0u) << installed.error();
    }
    // These checks follow both rows: a refused installer launches nothing, ends nothing and leaves
    // no copy in the temp folder.
    EXPECT_TRUE(f.launches.empty());
    EXPECT_TRUE(f.app.exit_codes.empty());
    EXPECT_TRUE(fs::is_empty(f.temp_folder));
}

TEST(NsisUpdate, AnInstallerThatCannotStartLeavesTheProgramRunning) {
    Fixture f;
    // This launcher always fails. Its text must reach the caller unchanged, as checked below.
    const LaunchProgram refuse = [](const fs::path&, const Strings&) -> Result<Done> {
        return Err{"cannot start setup.exe: access denied"};
    };
    const auto update = f.signed_update("MZ", f.keys);
    auto installed =
        install_with_nsis(f.app, f.key(), update, bytes_of("MZ"), f.temp_folder, refuse);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "cannot start setup.exe: access denied");
    EXPECT_TRUE(f.app.exit_codes.empty());
    // The installer was written after verification succeeded, yet the folder is empty again once
    // the launch fails.
    EXPECT_TRUE(fs::is_empty(f.temp_folder));
}

}  // namespace
}  // namespace vessa::updater::testing
