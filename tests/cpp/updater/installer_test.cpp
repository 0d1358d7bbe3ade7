// The install step: the install prefix of a running program, and running an installer into it
// with the passive arguments (small shell-script installers stand in for the real one here; the
// packaging test runs the real self-extracting installer).
#include "updater/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "updater_test_support.h"

namespace vessa::updater {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An installer that records its arguments, one per line, and what it read from its standard
// input, into the folder named by --prefix.
constexpr const char* kRecordingInstaller =
    "#!/bin/sh\n"
    "for a in \"$@\"; do case \"$a\" in --prefix=*) dir=\"${a#--prefix=}\";; esac; done\n"
    "printf '%s\\n' \"$@\" > \"$dir/args.txt\"\n"
    "cat > \"$dir/stdin.txt\"\n"
    "echo 'Unpacking finished successfully'\n";

// rfind(prefix, 0) == 0 tests whether a name starts with ".update-". Only the top level of the
// folder is scanned, not its subfolders.
bool leftovers_in(const fs::path& prefix) {
    for (const auto& entry : fs::directory_iterator(prefix)) {
        if (entry.path().filename().string().rfind(".update-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// An installed copy runs from prefix/bin, and the marker, given relative to the prefix, must exist
// under the folder above bin. Only prefix/lib/app/sidecar/host.mjs is created, so dir/bin/app is
// in a bin folder but fails on the marker. The case with ".." must still give back the same
// prefix. A relative path and a path in the build folder are refused as not running from bin.
// /usr/bin/app gets its own package-manager message.
TEST(InstallPrefix, IsTheFolderAboveBinOfAnInstalledCopy) {
    TempDir dir;
    const fs::path prefix = dir.path() / "home" / ".local";
    write_file(prefix / "lib" / "app" / "sidecar" / "host.mjs", "");
    write_file(dir.path() / "build" / "app", "");
    const fs::path marker = "lib/app/sidecar/host.mjs";
    struct Case {
        fs::path exe;
        // When this is empty the case expects success and compares the result to prefix.
        std::string error;  // empty: the prefix is expected
    };
    const Case cases[] = {
        {prefix / "bin" / "app", ""},
        {prefix / "bin" / ".." / "bin" / "app", ""},
        {dir.path() / "build" / "app",
         "the program at " + (dir.path() / "build" / "app").string() +
             " is not an installed copy (it does not run from a bin folder)"},
        {dir.path() / "bin" / "app", "the program at " + (dir.path() / "bin" / "app").string() +
                                         " is not an installed copy (" +
                                         (dir.path() / marker).string() + " is missing)"},
        {"bin/app",
         "the program at bin/app is not an installed copy (it does not run from a bin "
         "folder)"},
        {"/usr/bin/app",
         "the program at /usr/bin/app belongs to the system's package manager; "
         "update it with the package manager"},
    };
    for (const Case& c : cases) {
        auto found = install_prefix_for(c.exe, marker);
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.exe << ": " << found.error();
            EXPECT_EQ(found.value(), prefix);
        } else {
            ASSERT_FALSE(found) << c.exe;
            EXPECT_EQ(found.error(), c.error);
        }
    }
}

// fs::equivalent compares the file itself, not the text of the path, so a result that reaches the
// same file through a link or another spelling still passes. The test reads /proc/self/exe, so it
// needs Linux.
TEST(InstallPrefix, TheRunningProgramKnowsItsPath) {
    auto exe = current_executable();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe.value().is_absolute());
    EXPECT_TRUE(fs::equivalent(exe.value(), "/proc/self/exe"));
    // A test binary in the build tree is not an installed copy.
    EXPECT_FALSE(install_prefix_for(exe.value(), "lib/quillmere/sidecar/host.mjs"));
}

// The prefix is joined to --prefix with "=" so it stays one argument, followed by the two fixed
// flags in this order.
TEST(Installer, PassiveArgumentsAskNothing) {
    EXPECT_EQ(passive_installer_arguments("/home/u/.local"),
              (std::vector<std::string>{"--prefix=/home/u/.local", "--skip-license",
                                        "--exclude-subdir"}));
}

TEST(Installer, RunsWithThePassiveArgumentsAndNoInput) {
    TempDir dir;
    for (const std::string name : {"prefix", "my prefix", "préfixe 'quoted' $HOME;x"}) {
        SCOPED_TRACE(name);
        const fs::path prefix = dir.path() / name;
        fs::create_directories(prefix);
        auto ran = run_installer(bytes_of(kRecordingInstaller), prefix);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(read_file(prefix / "args.txt"),
                  "--prefix=" + prefix.string() + "\n--skip-license\n--exclude-subdir\n");
        EXPECT_EQ(read_file(prefix / "stdin.txt"), "");
        EXPECT_FALSE(leftovers_in(prefix));
    }
}

// The error keeps only what the script wrote to stderr, not the line it wrote to stdout. A silent
// failure gives just the exit code. A process killed by a signal reports the signal number. Text
// with no interpreter line cannot be exec'd, so the OS error 8 is reported. In every case the
// prefix is left without .update- entries.
TEST(Installer, FailuresNameTheCauseAndLeaveNothingBehind) {
    TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    fs::create_directories(prefix);
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    const Case cases[] = {
        {"exit code with output",
         "#!/bin/sh\necho 'This is a self-extracting archive.'\necho 'Problem unpacking' >&2\n"
         "exit 3\n",
         "the installer failed (exit 3): Problem unpacking"},
        {"exit code, silent", "#!/bin/sh\nexit 1\n", "the installer failed (exit 1)"},
        {"signal", "#!/bin/sh\nkill -9 $$\n", "the installer failed (signal 9)"},
        {"not a program", "plain text, no interpreter line\n",
         "could not start the installer: Exec format error (os error 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = run_installer(bytes_of(c.script), prefix);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
        EXPECT_FALSE(leftovers_in(prefix));
    }
}

// The script touches the marker, so the final check that the marker does not exist shows no
// refused case started an installer. The read-only folder is made writable again at the end so
// TempDir can remove it.
TEST(Installer, RefusesFoldersItCannotUse) {
    TempDir dir;
    const fs::path marker = dir.path() / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    const fs::path missing = dir.path() / "missing";
    const fs::path read_only = dir.path() / "read-only";
    fs::create_directories(read_only);
    ::chmod(read_only.c_str(), 0555);
    struct Case {
        fs::path prefix;
        std::string error;
    };
    std::vector<Case> cases = {
        {"relative/prefix", "the install folder relative/prefix is not an absolute path"},
        {missing, "the install folder " + missing.string() + " does not exist"},
    };
    // Each of these folders is really created, so it is refused for its characters and not for
    // being missing.
    for (const std::string bad :
         {"two  spaces", "star*", "what?", "[set]", "back\\slash", "new\nline", "trailing "}) {
        const fs::path p = dir.path() / bad;
        fs::create_directories(p);
        cases.push_back({p, "the install folder " + p.string() +
                                " has characters the installer cannot take (control characters, "
                                "backslashes, wildcards or repeated spaces)"});
    }
    // Permission bits do not stop root, so the read-only case is added only for other users.
    if (::geteuid() != 0) {  // root may write anywhere
        cases.push_back({read_only, "could not write the installer into " + read_only.string() +
                                        ": Permission denied (os error 13)"});
    }
    for (const Case& c : cases) {
        auto ran = run_installer(bytes_of(script), c.prefix);
        ASSERT_FALSE(ran) << c.prefix;
        EXPECT_EQ(ran.error(), c.error);
    }
    // This runs after every case, so a single installer started by any case fails it.
    EXPECT_FALSE(fs::exists(marker)) << "an installer ran";
    ::chmod(read_only.c_str(), 0755);
}

}  // namespace
}  // namespace vessa::updater
