// Plain path and text work of the host client: exit texts, launch paths, the node lookup and
// the host-root search.
#include "host/host_paths.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/child_process.h"
#include "host/leftovers.h"
#include "host/pdf_host.h"
#include "host_test_support.h"

namespace quillmere {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The table expects temporary names of the form ".quillmere-<pid>-<eight lower-case hex
// digits>.tmp" and links folders of the form "quillmere-links-<pid>-<six characters of either
// case>", both with a positive decimal pid; every other row gives nullopt.
TEST(HostPaths, LeftoversAreKnownByTheirOwnersName) {
    struct Case {
        const char* name;
        std::optional<pid_t> temporary;
        std::optional<pid_t> links;
    };
    const Case cases[] = {
        {".quillmere-123-0123abcd.tmp", 123, std::nullopt},
        {".quillmere-123-0123ABCD.tmp", std::nullopt, std::nullopt},  // the hosts write lower case
        {".quillmere-123-0123abc.tmp", std::nullopt, std::nullopt},
        {".quillmere-0-0123abcd.tmp", std::nullopt, std::nullopt},
        {".quillmere--5-0123abcd.tmp", std::nullopt, std::nullopt},
        {".quillmere-x-0123abcd.tmp", std::nullopt, std::nullopt},
        {".quillmere-123-0123abcd.txt", std::nullopt, std::nullopt},
        {"quillmere-links-77-a1B2c3", std::nullopt, 77},
        {"quillmere-links-77-a1B2c", std::nullopt, std::nullopt},
        {"quillmere-links-a1B2c3", std::nullopt, std::nullopt},
        {"report.txt", std::nullopt, std::nullopt},
    };
    // Each name goes through both parsers, so a temporary name must never parse as a links folder,
    // and a links folder must never parse as a temporary name.
    for (const Case& c : cases) {
        EXPECT_EQ(leftovers::temporary_file_owner(c.name), c.temporary) << c.name;
        EXPECT_EQ(leftovers::links_folder_owner(c.name), c.links) << c.name;
    }
    // The names this process would create must parse back to its own pid, which ties the writers
    // to the parsers.
    EXPECT_EQ(leftovers::temporary_file_owner(leftovers::temporary_file_name()), ::getpid());
    EXPECT_EQ(leftovers::links_folder_owner(leftovers::links_folder_prefix() + "abc123"),
              ::getpid());
}

// Codes print as their signed 32-bit value: 0xC0000005 is 3221225477, and minus 2^32 that gives
// -1073741819. 0xFFFFFFFF gives -1, and 0x7FFFFFFF, the largest positive value, stays as it is.
TEST(HostPaths, ExitTextsAreSigned32BitDecimalsOrSignals) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    for (const Case& c : {Case{0, "exit 0"}, Case{3, "exit 3"}, Case{255, "exit 255"},
                          Case{0xC0000005u, "exit -1073741819"}, Case{0xFFFFFFFFu, "exit -1"},
                          Case{0x7FFFFFFFu, "exit 2147483647"}}) {
        EXPECT_EQ(exit_code_text(c.code), c.text) << c.code;
    }
    // ProcessExit chooses its word by kind: an exited process reads "exit N" and a signalled one
    // reads "signal N".
    EXPECT_EQ((ProcessExit{ProcessExit::Kind::exited, 7}.text()), "exit 7");
    EXPECT_EQ((ProcessExit{ProcessExit::Kind::signaled, 9}.text()), "signal 9");
}

TEST(HostPaths, StripsExtendedLengthPrefixAndTurnsBackslashes) {
    EXPECT_EQ(strip_extended_length_prefix("\\\\?\\C:\\Apps\\Quillmere"), "C:\\Apps\\Quillmere");
    EXPECT_EQ(strip_extended_length_prefix("C:\\Apps"), "C:\\Apps");
    EXPECT_EQ(strip_extended_length_prefix("\\\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(strip_extended_length_prefix("x\\\\?\\y"), "x\\\\?\\y");
    EXPECT_EQ(strip_extended_length_prefix(""), "");
    // with_forward_slashes only swaps backslashes and leaves forward slashes alone.
    EXPECT_EQ(with_forward_slashes("C:\\Apps\\Quillmere\\sidecar"), "C:/Apps/Quillmere/sidecar");
    EXPECT_EQ(with_forward_slashes("/already/forward"), "/already/forward");
}

// script_argument is the script relative to root when root is a whole-component prefix of it, and
// otherwise the full script path; node_path is root with forward slashes plus node_modules,
// without a doubled separator when root ends in one.
TEST(HostPaths, LaunchPathsTable) {
    struct Case {
        const char* script;
        const char* root;
        PathStyle style;
        HostLaunchPaths expected;
    };
    const Case cases[] = {
        {"/opt/q/sidecar/host.mjs",
         "/opt/q",
         PathStyle::posix,
         {"sidecar/host.mjs", "/opt/q", "/opt/q/node_modules"}},
        {"/opt/q/sidecar/host.mjs",
         "/opt/q/",
         PathStyle::posix,
         {"sidecar/host.mjs", "/opt/q/", "/opt/q/node_modules"}},
        // Found only through the build-time fallback: still relative to the root.
        {"/src/q/app/src/../sidecar/host.mjs",
         "/src/q/app",
         PathStyle::posix,
         {"src/../sidecar/host.mjs", "/src/q/app", "/src/q/app/node_modules"}},
        // Component comparison: "/opt/qq" does not begin with the root "/opt/q".
        {"/opt/qq/sidecar/host.mjs",
         "/opt/q",
         PathStyle::posix,
         {"/opt/qq/sidecar/host.mjs", "/opt/q", "/opt/q/node_modules"}},
        // A backslash is an ordinary file-name character on POSIX.
        {"/opt/a\\b/sidecar/host.mjs",
         "/opt/a\\b",
         PathStyle::posix,
         {"sidecar/host.mjs", "/opt/a\\b", "/opt/a\\b/node_modules"}},
        {"/", "/", PathStyle::posix, {"", "/", "/node_modules"}},
        {"\\\\?\\C:\\Apps\\Q\\sidecar\\host.mjs",
         "\\\\?\\C:\\Apps\\Q",
         PathStyle::windows,
         {"sidecar/host.mjs", "C:\\Apps\\Q", "C:/Apps/Q/node_modules"}},
        {"C:\\Apps\\Q\\sidecar\\host.mjs",
         "\\\\?\\C:\\Apps\\Q\\",
         PathStyle::windows,
         {"sidecar/host.mjs", "C:\\Apps\\Q\\", "C:/Apps/Q/node_modules"}},
        {"D:\\dev\\q\\app\\..\\sidecar\\host.mjs",
         "C:\\Apps\\Q",
         PathStyle::windows,
         {"D:/dev/q/app/../sidecar/host.mjs", "C:\\Apps\\Q", "C:/Apps/Q/node_modules"}},
    };
    // Each field is compared on its own, so a failure names both the field and the script.
    for (const Case& c : cases) {
        HostLaunchPaths got = host_launch_paths(c.script, c.root, c.style);
        EXPECT_EQ(got.script_argument, c.expected.script_argument) << c.script;
        EXPECT_EQ(got.root, c.expected.root) << c.script;
        EXPECT_EQ(got.node_path, c.expected.node_path) << c.script;
    }
#ifdef _WIN32
    // The native style follows the build platform, so the other style is covered only through the
    // table rows.
    EXPECT_EQ(native_path_style(), PathStyle::windows);
#else
    EXPECT_EQ(native_path_style(), PathStyle::posix);
#endif
}

// Text and paths convert through one helper: names outside ASCII survive the round trip, and a
// Windows path's last component is found whichever separator it uses.
TEST(HostPaths, Utf8TextAndPathsRoundTrip) {
    for (const std::string text : {"plain.pdf", "dir/ünïcødé.pdf", "名前/文書.pdf", "😀.pdf"}) {
        const fs::path path = vessa::path_from_utf8(text);
        EXPECT_EQ(vessa::path_to_utf8(path), text);
        // path_file_name works on the UTF-8 text directly and must agree with
        // std::filesystem::path's own filename() for each sample.
        EXPECT_EQ(vessa::path_to_utf8(path.filename()), vessa::path_file_name(text)) << text;
    }
}

// PATH is split as each platform's command shell splits it; only absolute folders count.
TEST(HostPaths, PathEntriesPerStyle) {
    using Entries = std::vector<std::string>;
    // On POSIX ':' splits entries, empty and relative entries are dropped, and a trailing slash is
    // kept. "C:\x;y" is therefore one relative POSIX entry and nothing remains. On Windows ';'
    // splits, quotes are removed, "relative" and drive-relative "C:drive-relative" are dropped,
    // UNC is kept, and ':' is not a separator.
    const struct {
        std::string value;
        PathStyle style;
        Entries entries;
    } cases[] = {
        {"/usr/bin::relative:/opt/node/bin/", PathStyle::posix, {"/usr/bin", "/opt/node/bin/"}},
        {"C:\\x;y", PathStyle::posix, {}},
        {"C:\\Node;;relative;C:drive-relative;\"D:\\Program Files\\node\";\\\\srv\\share",
         PathStyle::windows,
         {"C:\\Node", "D:\\Program Files\\node", "\\\\srv\\share"}},
        {"C:/Tools:x", PathStyle::windows, {"C:/Tools:x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_entries(c.value, c.style), c.entries) << c.value;
    }
}

// Programs are looked up with PATHEXT's program extensions only: a batch file would run through
// the command interpreter, which reads its arguments by other rules.
TEST(HostPaths, ProgramFileNamesPerStyle) {
    using Names = std::vector<std::string>;
    // On POSIX the name is used as it stands whatever PATHEXT holds. On Windows, .COM and .EXE
    // each give a name spelled as PATHEXT spells them, every other or empty entry is skipped, and
    // an empty PATHEXT gives no names.
    EXPECT_EQ(program_file_names("node", PathStyle::posix, ".EXE"), Names{"node"});
    EXPECT_EQ(program_file_names("node", PathStyle::windows, ".COM;.EXE;.BAT;.CMD"),
              (Names{"node.COM", "node.EXE"}));
    EXPECT_EQ(program_file_names("node", PathStyle::windows, ".cmd;.exe;;.js"), Names{"node.exe"});
    EXPECT_EQ(program_file_names("node", PathStyle::windows, ""), Names{});
}

TEST(HostPaths, FindsFirstExecutableRegularFileAlongPath) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX search rules (file modes, ':' lists); the Windows rules are the "
                    "PathStyle::windows rows";
#else
    TempDir tmp;
    const fs::path plain = tmp.path() / "plain";    // node is not executable
    const fs::path folder = tmp.path() / "folder";  // node is a folder
    const fs::path first = tmp.path() / "first";    // the first real node
    const fs::path second = tmp.path() / "second";  // a later real node
    // plain/node is written without chmod, so it exists but has no execute bit.
    write_file(plain / "node", "#!/bin/sh\n");
    // folder/node is a directory that also gets execute bits, showing that a directory never
    // counts even when its mode looks executable.
    fs::create_directories(folder / "node");
    ::chmod((folder / "node").c_str(), 0755);
    for (const fs::path& dir : {first, second}) {
        write_file(dir / "node", "#!/bin/sh\n");
        ::chmod((dir / "node").c_str(), 0755);
    }
    fs::create_directories(tmp.path() / "empty");

    // The value starts with two empty entries, holds a relative one, and lists first before
    // second, so the search must pass the empty, non-executable, directory and relative entries
    // and stop at first.
    const std::string path_value = "::" + plain.string() + ":" + folder.string() +
                                   ":relative:" + first.string() + ":" + second.string();
    EXPECT_EQ(find_program_on_path("node", path_value), first / "node");
    EXPECT_EQ(find_program_on_path("node", (tmp.path() / "empty").string()), std::nullopt);
    EXPECT_EQ(find_program_on_path("node", ""), std::nullopt);
    EXPECT_EQ(find_program_on_path("node", plain.string() + ":" + folder.string()), std::nullopt);
    // A trailing slash on an entry still joins to second/node.
    EXPECT_EQ(find_program_on_path("node", (second.string() + "/")), second / "node");
#endif
}

// The bundled program is <root>/node/bin/node and must be a regular file with execute permission;
// a missing root or an empty path gives nullopt rather than an error.
TEST(HostPaths, BundledNodeIsAnExecutableFileUnderTheRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes do not exist on Windows";
#else
    TempDir tmp;
    const fs::path with = tmp.path() / "with";
    const fs::path plain = tmp.path() / "plain";    // not executable
    const fs::path folder = tmp.path() / "folder";  // node is a folder
    write_file(with / "node/bin/node", "#!/bin/sh\n");
    ::chmod((with / "node/bin/node").c_str(), 0755);
    write_file(plain / "node/bin/node", "#!/bin/sh\n");
    fs::create_directories(folder / "node/bin/node");
    EXPECT_EQ(find_bundled_node(with), with / "node/bin/node");
    EXPECT_EQ(find_bundled_node(plain), std::nullopt);
    EXPECT_EQ(find_bundled_node(folder), std::nullopt);
    EXPECT_EQ(find_bundled_node(tmp.path() / "missing"), std::nullopt);
    EXPECT_EQ(find_bundled_node(fs::path()), std::nullopt);
#endif
}

TEST(HostPaths, BundledNodeOnWindowsIsNodeExeInTheInstallFolder) {
    TempDir tmp;
    const fs::path with = tmp.path() / "with";
    const fs::path posix_layout = tmp.path() / "posix-layout";  // node/bin/node: not Windows'
    const fs::path folder = tmp.path() / "folder";              // node.exe is a folder
    write_file(with / "node.exe", "MZ");
    write_file(posix_layout / "node/bin/node", "MZ");
    fs::create_directories(folder / "node.exe");
#ifndef _WIN32
    ::chmod((with / "node.exe").c_str(), 0755);
    ::chmod((posix_layout / "node/bin/node").c_str(), 0755);
#endif
    // Both candidates were made executable on POSIX, so posix_layout fails only because Windows
    // style looks for node.exe directly in the root.
    EXPECT_EQ(find_bundled_node(with, PathStyle::windows), with / "node.exe");
    EXPECT_EQ(find_bundled_node(posix_layout, PathStyle::windows), std::nullopt);
    EXPECT_EQ(find_bundled_node(folder, PathStyle::windows), std::nullopt);
    EXPECT_EQ(find_bundled_node(tmp.path() / "missing", PathStyle::windows), std::nullopt);
    EXPECT_EQ(find_bundled_node(fs::path(), PathStyle::windows), std::nullopt);
}

// The current folder gets an executable node, so any empty or relative entry resolved against it
// would find that node.
TEST(HostPaths, EmptyAndRelativePathEntriesNeverFindProgramsInTheCurrentFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX search rules (file modes, ':' lists); the Windows rules are the "
                    "PathStyle::windows rows";
#else
    TempDir tmp;
    write_file(tmp.path() / "node", "#!/bin/sh\n");
    ::chmod((tmp.path() / "node").c_str(), 0755);
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    auto found = find_program_on_path("node", ":.:./");
    // The working folder is restored before the check, so a failure does not leave later tests
    // running in the temporary folder.
    fs::current_path(before);
    EXPECT_EQ(found, std::nullopt);
#endif
}

// Candidates are tried in the order R, R/resources, R/_up_, and the first holding a
// sidecar/host.mjs file wins; with none, the result is the parent of the package source folder.
TEST(HostRootSearch, PrefersResourceFolderCandidatesInOrder) {
    TempDir tmp;
    const fs::path package = tmp.path() / "checkout" / "app" / "src";
    fs::create_directories(package);
    const fs::path fallback = tmp.path() / "checkout" / "app";

    struct Case {
        const char* name;
        std::vector<std::string> scripts;  // folders under R that get sidecar/host.mjs
        fs::path expected_under_r;         // empty: the fallback
    };
    const Case cases[] = {
        {"beside", {"", "resources", "_up_"}, ""},
        {"resources", {"resources", "_up_"}, "resources"},
        {"up", {"_up_"}, "_up_"},
        {"none", {}, "<fallback>"},
    };
    for (const Case& c : cases) {
        const fs::path r = tmp.path() / c.name;
        fs::create_directories(r);
        for (const auto& sub : c.scripts) {
            write_file(r / sub / "sidecar" / "host.mjs", "");
        }
        // "<fallback>" marks the fallback, an empty path means R itself, and anything else is a
        // subfolder of R. For example, case "resources" has scripts under resources and _up_ and
        // expects R/resources, because that candidate comes first.
        const fs::path expected = c.expected_under_r == "<fallback>" ? fallback
                                  : c.expected_under_r.empty()       ? r
                                                                     : r / c.expected_under_r;
        EXPECT_EQ(host_root_search(r, package), expected) << c.name;
    }

    // A folder named host.mjs does not count, and neither does a missing R.
    const fs::path odd = tmp.path() / "odd";
    // host.mjs is made as a folder, so the candidate check needs a regular file there.
    fs::create_directories(odd / "sidecar" / "host.mjs");
    EXPECT_EQ(host_root_search(odd, package), fallback);
    EXPECT_EQ(host_root_search(tmp.path() / "missing", package), fallback);
    EXPECT_EQ(host_root_search(std::nullopt, package), fallback);
}

TEST(HostRootSearch, FallsBackToParentOfPackageSourceFolder) {
    // A trailing slash still gives /work/app, "/" stays "/", and the single relative component
    // "src" stays "src".
    EXPECT_EQ(host_root_search(std::nullopt, "/work/app/src"), fs::path("/work/app"));
    EXPECT_EQ(host_root_search(std::nullopt, "/work/app/src/"), fs::path("/work/app"));
    EXPECT_EQ(host_root_search(std::nullopt, "/"), fs::path("/"));
    EXPECT_EQ(host_root_search(std::nullopt, "src"), fs::path("src"));

    // Without arguments the package folder is the build-time QUILLMERE_PACKAGE_SOURCE_DIR, and a
    // new PdfHost starts with that root until set_root replaces it.
    const fs::path built_in = fs::path(QUILLMERE_PACKAGE_SOURCE_DIR).parent_path();
    EXPECT_EQ(host_root_search(std::nullopt), built_in);
    EXPECT_EQ(PdfHost().root(), built_in);
    PdfHost host;
    host.set_root("/elsewhere");
    EXPECT_EQ(host.root(), fs::path("/elsewhere"));
}

TEST(HostRootSearch, NoResourceFolderBesideATestExecutable) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the resources sit beside the executable, as in the build folder";
#else
    // The test program is not installed: <exe dir>/../lib/quillmere does not exist.
    const auto running = vessa::executable_path();
    ASSERT_TRUE(running);
    const fs::path exe = *running;
    // Precondition: in an installed layout the resource folder could exist, and the check below
    // would then not test the uninstalled case.
    ASSERT_FALSE(fs::exists(exe.parent_path().parent_path() / "lib" / "quillmere"));
    EXPECT_EQ(application_resource_dir(), std::nullopt);
#endif
}

}  // namespace
}  // namespace quillmere
