// The Windows install step's portable half: the passive arguments and the installer written to a
// private folder and handed to the launcher. (The installer itself runs under Wine in
// scripts/test-windows-installer.sh.)
#include "updater/nsis_installer.h"

#include <gtest/gtest.h>

#include "updater_test_support.h"
#include "vessa/path_text.h"

namespace vessa::updater::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(NsisInstaller, PassiveArgumentsEndWithTheProgramsOwn) {
    struct Row {
        Strings program;
        Strings expected;
    };
    const Row rows[] = {
        {{}, {"/P", "/R", "/UPDATE", "/ARGS"}},
        {{"--start-minimised"}, {"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}},
        {{"a b", "C:\\x\\y z", "quo\"te", ""},
         {"/P", "/R", "/UPDATE", "/ARGS", "a b", "C:\\x\\y z", "quo\"te", ""}},
        {{"a/b", "x /", "http://h/p"}, {"/P", "/R", "/UPDATE", "/ARGS", "a/b", "http://h/p"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(nsis_passive_arguments(row.program), row.expected);
    }
}

// An argument is left out if it starts with '/' or has '/' after a space or tab. So "/S", "/D=…",
// "/ARGS", "x /NCRC" and "tab\t/S" all go, and only "keep" is passed on.
TEST(NsisInstaller, ArgumentsTheInstallerWouldReadAsItsSwitchesAreLeftOut) {
    const Strings program = {"/S", "/D=C:\\elsewhere", "x /NCRC", "tab\t/S", "/ARGS", "keep"};
    EXPECT_EQ(nsis_passive_arguments(program), (Strings{"/P", "/R", "/UPDATE", "/ARGS", "keep"}));
}

// The launcher here only records what it was given, so nothing is started. The bytes hold a NUL at
// index 2, and reading them back checks they were written unchanged as binary. The installer goes
// to tmp/quillmere-update-…/setup.exe. Its own path comes first among the launch arguments, then
// the passive arguments.
TEST(NsisInstaller, TheVerifiedBytesAreWrittenPrivatelyAndStartedWithThePassiveArguments) {
    TempDir tmp;
    const auto bytes = bytes_of(std::string("MZ\0installer", 12));
    fs::path launched_program;
    Strings launched_args;
    const LaunchProgram launch = [&](const fs::path& program, const Strings& args) -> Result<Done> {
        launched_program = program;
        launched_args = args;
        return Done{};
    };
    const Strings program_args = {"--start-minimised"};
    auto setup = start_nsis_installer(bytes, tmp.path(), program_args, launch);
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(launched_program, setup.value());
    EXPECT_EQ(setup.value().filename(), "setup.exe");
    EXPECT_EQ(setup.value().parent_path().parent_path(), tmp.path());
    EXPECT_EQ(setup.value().parent_path().filename().string().rfind("quillmere-update-", 0), 0u);
    EXPECT_EQ(read_file(setup.value()), std::string("MZ\0installer", 12));
    EXPECT_EQ(launched_args, (Strings{path_to_utf8(setup.value()), "/P", "/R", "/UPDATE", "/ARGS",
                                      "--start-minimised"}));
}

TEST(NsisInstaller, AFailedStartRemovesTheInstallerAndSaysWhy) {
    TempDir tmp;
    const LaunchProgram launch = [](const fs::path&, const Strings&) -> Result<Done> {
        return Err{"cannot start setup.exe: access denied"};
    };
    auto setup = start_nsis_installer(bytes_of("MZ"), tmp.path(), {}, launch);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(), "cannot start setup.exe: access denied");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The parent folder is two levels missing and is not created. The error starts with "cannot write
// the installer: " and the launcher is never called.
TEST(NsisInstaller, AFolderThatCannotBeMadeIsAnError) {
    TempDir tmp;
    bool launched = false;
    const LaunchProgram launch = [&](const fs::path&, const Strings&) -> Result<Done> {
        launched = true;
        return Done{};
    };
    auto setup =
        start_nsis_installer(bytes_of("MZ"), tmp.path() / "missing" / "deeper", {}, launch);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().rfind("cannot write the installer: ", 0), 0u) << setup.error();
    EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace vessa::updater::testing
