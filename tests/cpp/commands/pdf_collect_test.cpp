/*
 * Exercises PDF listing in-process through pdf_collect, list_pdfs, collect_as_text and
 * find_pdfs_in_tree, and in two permission tests through the built executable. pdf_collect answers
 * with JSON: "ok" plus "files", or "ok" false plus "error"; the recursive form adds "subfolders",
 * parallel to "files", and "skipped" messages. list_pdfs returns raw byte paths, while
 * collect_as_text also separates the names that are not UTF-8 into a left-out list. Each test gets
 * a fresh private temporary folder, canonicalised so that expected paths match the canonical paths
 * the code returns, and the folder is removed afterwards.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/pdf_commands.h"
#include "test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::pdf_collect;

namespace {

// Each test starts with an empty, canonical folder and only its own files in it.
class PdfCollect : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made =
            vessa::make_private_folder(vessa::path_to_utf8(fs::temp_directory_path()), "collect-");
        ASSERT_TRUE(made) << made.error();
        // Canonicalised so that expected paths built from dir_ compare equal to the canonical
        // paths pdf_collect returns.
        dir_ = fs::canonical(vessa::path_from_utf8(made.value()));
    }
    // Removes everything the test made; the permission tests give "locked" its owner rights back
    // first so that this can enter it.
    void TearDown() override { fs::remove_all(dir_); }

    // Each file holds only a PDF header line; the tests below tell PDFs apart by name, not by
    // content.
    void touch(const fs::path& path) { std::ofstream(path) << "%PDF-1.4\n"; }

    fs::path dir_;
};

TEST_F(PdfCollect, ListsOneLevelOfPdfsSortedByBytes) {
    touch(dir_ / "B.pdf");
    touch(dir_ / "a.PDF");
    touch(dir_ / "notes.txt");
    fs::create_directory(dir_ / "sub");
    touch(dir_ / "sub" / "c.pdf");
    fs::create_directory(dir_ / "x.pdf");  // a folder named like a PDF
    const bool links = quillmere::testing::can_make_symlinks();
    if (links) {
        fs::create_symlink(dir_ / "B.pdf", dir_ / "link.pdf");  // followed, then canonicalised
        fs::create_symlink(dir_ / "gone", dir_ / "dangling.pdf");
    }

    // One level only: notes.txt, the folder "x.pdf", the dangling link and sub/c.pdf are all
    // absent, and ".PDF" counts as a PDF.
    const json answer = pdf_collect(dir_.string());
    json expected = {{"ok", true}, {"files", {(dir_ / "B.pdf").string()}}};
    if (links) {
        // The link resolves to B.pdf, so B.pdf is listed twice, and sorting by the canonical bytes
        // puts it before "a.PDF", since 'B' is 0x42 and 'a' is 0x61.
        expected["files"].push_back((dir_ / "B.pdf").string());
    }
    expected["files"].push_back((dir_ / "a.PDF").string());
    EXPECT_EQ(answer, expected);
}

TEST_F(PdfCollect, FolderGivenThroughALinkOrWithTrailingSlashGivesCanonicalPaths) {
    if (!quillmere::testing::can_make_symlinks()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    fs::create_directory(dir_ / "real");
    touch(dir_ / "real" / "r.pdf");
    fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
    const json expected = {{"ok", true}, {"files", {(dir_ / "real" / "r.pdf").string()}}};
    // Both the link and the link with a trailing slash give the real folder's path.
    EXPECT_EQ(pdf_collect((dir_ / "alias").string()), expected);
    EXPECT_EQ(pdf_collect((dir_ / "alias").string() + "/"), expected);
}

TEST_F(PdfCollect, EmptyFolderIsAnEmptyList) {
    EXPECT_EQ(pdf_collect(dir_.string()), (json{{"ok", true}, {"files", json::array()}}));
}

TEST_F(PdfCollect, SingleFiles) {
    touch(dir_ / "report.PDF");
    touch(dir_ / "notes.txt");
    const bool links = quillmere::testing::can_make_symlinks();
    if (links) {
        fs::create_symlink(dir_ / "report.PDF", dir_ / "shortcut.pdf");
    }
    // An absolute path with a "." segment, which must come back without it.
    const std::string relative_dots = (dir_ / "." / "report.PDF").string();

    struct Case {
        std::string input;
        json expected;
    };
    std::vector<Case> cases = {
        {(dir_ / "report.PDF").string(),
         {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}},
        {relative_dots, {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}},
        {(dir_ / "notes.txt").string(),
         {{"ok", false}, {"error", "Not a PDF: " + (dir_ / "notes.txt").string()}}},
        {(dir_ / "missing.pdf").string(),
         {{"ok", false},
          {"error", "Could not read " + (dir_ / "missing.pdf").string() + ": it does not exist."}}},
        {"", {{"ok", false}, {"error", "Could not read a file or folder: no path was given."}}},
    };
    if (links) {
        cases.push_back({(dir_ / "shortcut.pdf").string(),
                         {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}});
    }
    for (const auto& c : cases) {
#ifdef _WIN32
        // The reason may be the system's own text there: the path is named all the same.
        const std::string error = c.expected.value("error", "");
        if (error.ends_with(": it does not exist.")) {
            const json answer = pdf_collect(c.input);
            EXPECT_EQ(answer.at("ok"), false) << c.input;
            EXPECT_TRUE(answer.at("error").get<std::string>().starts_with("Could not read " +
                                                                          c.input + ": "))
                << answer;
            continue;
        }
#endif
        EXPECT_EQ(pdf_collect(c.input), c.expected) << c.input;
    }
}

TEST_F(PdfCollect, NeitherFileNorFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
    const fs::path fifo = dir_ / "pipe.pdf";
    // A named pipe ending in ".pdf" shows that a PDF name alone is not enough when the path is
    // neither a file nor a folder.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pdf_collect(fifo.string()),
              (json{{"ok", false}, {"error", "Not a file or directory: " + fifo.string()}}));
#endif
}

#ifndef _WIN32
// Runs the real executable with `args`, as the unprivileged user "nobody" when this test runs
// as root (root reads every folder, and CI runs as root). Returns the exit status and standard
// error.
std::pair<int, std::string> run_unprivileged(const std::vector<std::string>& args,
                                             const fs::path& scratch) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        // setpriv switches to the user "nobody" and group "nogroup" and drops supplementary
        // groups, so the program runs without root's rights.
        argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    argv.push_back(QUILLMERE_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path err = scratch / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> pointers;
        for (auto& a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        // Standard output is discarded and standard error goes to a file in `scratch`, which the
        // parent reads once the child has exited.
        if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) {
            _exit(127);
        }
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    // A child ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}
#endif

TEST_F(PdfCollect, UnreadableFolderIsAnError) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes do not exist on Windows";
#else
    // The executable must be reachable for "nobody": its folders need search permission.
    for (fs::path p = fs::path(QUILLMERE_EXE).parent_path(); p != p.root_path();
         p = p.parent_path()) {
        // Checks every folder above the executable except the root itself; without search
        // permission "nobody" could not start it.
        ASSERT_TRUE((fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none)
            << p << " cannot be searched by other users";
    }
    // The way to the folder is open to every user; the folder itself is not.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(dir_ / "locked");
    touch(dir_ / "locked" / "a.pdf");
    // Others get no rights to "locked"; as root that is enough, because the program then runs as
    // "nobody".
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    if (geteuid() != 0) {
        // Not root: the test's user owns the folder, so the owner's rights are taken away too.
        fs::permissions(dir_ / "locked", fs::perms::none);
    }
    const auto [status, err] = run_unprivileged({"collect", (dir_ / "locked").string()}, dir_);
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err, "Could not read " + (dir_ / "locked").string() + ": permission denied.\n");
    // Gives the owner its rights back so that TearDown can remove the folder.
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
#endif
}

TEST_F(PdfCollect, PathsThatAreNotUtf8AreListedAsBytesAndLeftOutOfTheText) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: there is no name that is not UTF-8";
#else
    // A folder whose name holds a byte that is not UTF-8.
    const std::string bad_folder = dir_.string() + "/caf\xE9";
    ASSERT_EQ(mkdir(bad_folder.c_str(), 0700), 0);
    touch(bad_folder + "/ok.pdf");
    touch(bad_folder + "/bad\xFF.pdf");
    touch(dir_ / "good.pdf");
    touch(dir_.string() + "/bad\xFF.pdf");
    // A text name whose canonical path is not text is listed through the folder given.
    fs::create_symlink(bad_folder + "/ok.pdf", dir_ / "link.pdf");

    struct Case {
        std::string input;
        std::vector<std::string> bytes;  // list_pdfs
        json text;                       // collect_as_text: the page's answer
        std::vector<std::string> left_out;
    };
    // The page's answer names what it leaves out, as a person reads it.
    const std::string shown_folder = dir_.string() + "/caf\\xE9";
    // In the second case list_pdfs sorts by canonical bytes, giving "bad…", then the link's target
    // inside "caf…", then "good", since 'b' < 'c' < 'g'; the text answer keeps good.pdf and
    // link.pdf and leaves out only the one whose name is not text.
    const Case cases[] = {
        {bad_folder,
         {bad_folder + "/bad\xFF.pdf", bad_folder + "/ok.pdf"},
         {{"ok", true},
          {"files", json::array()},
          {"leftOut", {shown_folder + "/bad\\xFF.pdf", shown_folder + "/ok.pdf"}}},
         {bad_folder + "/bad\xFF.pdf", bad_folder + "/ok.pdf"}},
        {dir_.string(),
         {dir_.string() + "/bad\xFF.pdf", bad_folder + "/ok.pdf", dir_.string() + "/good.pdf"},
         {{"ok", true},
          {"files", {dir_.string() + "/good.pdf", dir_.string() + "/link.pdf"}},
          {"leftOut", {dir_.string() + "/bad\\xFF.pdf"}}},
         {dir_.string() + "/bad\xFF.pdf"}},
        {bad_folder + "/ok.pdf",
         {bad_folder + "/ok.pdf"},
         {{"ok", true}, {"files", json::array()}, {"leftOut", {shown_folder + "/ok.pdf"}}},
         {bad_folder + "/ok.pdf"}},
    };
    for (const auto& c : cases) {
        const auto bytes = quillmere::list_pdfs(c.input);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes.value(), c.bytes) << c.input;
        const auto text = quillmere::collect_as_text(c.input);
        // The answer's "leftOut" shows the names escaped, while `left_out` keeps the raw bytes.
        EXPECT_EQ(text.answer, c.text) << c.input;
        EXPECT_EQ(text.left_out, c.left_out) << c.input;
        EXPECT_EQ(pdf_collect(c.input), c.text) << c.input;
    }

    // An error names the input as given; as text, with U+FFFD.
    touch(bad_folder + "/notes.txt");
    // list_pdfs reports the refused path in its raw bytes.
    const auto refused = quillmere::list_pdfs(bad_folder + "/notes.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a PDF: " + bad_folder + "/notes.txt");
    // The JSON error has the invalid byte replaced by the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(pdf_collect(bad_folder + "/notes.txt"),
              (json{{"ok", false},
                    {"error", "Not a PDF: " + dir_.string() + "/caf\xEF\xBF\xBD/notes.txt"}}));
#endif
}

TEST_F(PdfCollect, SubfoldersAreSearchedAndEachPdfKeepsItsSubfolder) {
    touch(dir_ / "top.pdf");
    fs::create_directories(dir_ / "a" / "b");
    // The same file name in two folders; both are kept, told apart by their subfolders.
    touch(dir_ / "a" / "top.pdf");  // the same name one folder down
    touch(dir_ / "a" / "b" / "deep.PDF");
    touch(dir_ / "a" / "notes.txt");
    // Folders whose names begin with a dot, here ".hidden" and ".git", are not searched.
    fs::create_directories(dir_ / ".hidden");
    touch(dir_ / ".hidden" / "secret.pdf");
    fs::create_directories(dir_ / "a" / ".git" / "x");
    touch(dir_ / "a" / ".git" / "x" / "in-git.pdf");
    fs::create_directories(dir_ / "empty");
    const bool links = quillmere::testing::can_make_symlinks();
    if (links) {
        // A loop back to the top, one back to a folder above, a second way into "a/b", and a
        // second name for a PDF: each folder and each PDF is taken once.
        fs::create_directory_symlink(dir_, dir_ / "a" / "b" / "up");
        fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "b" / "parent");
        fs::create_directory_symlink(dir_ / "a" / "b", dir_ / "z-also-b");
        fs::create_symlink(dir_ / "top.pdf", dir_ / "empty" / "same.pdf");
    }

    // Files sort by path bytes, so "a/b/deep.PDF" comes before "a/top.pdf" ('b' < 't'), and "a/…"
    // before "top.pdf"; "subfolders" gives each file's folder relative to the one searched, with
    // "" for the top.
    json expected = {{"ok", true},
                     {"files",
                      {(dir_ / "a" / "b" / "deep.PDF").string(), (dir_ / "a" / "top.pdf").string(),
                       (dir_ / "top.pdf").string()}},
                     {"subfolders", {"a/b", "a", ""}}};
    if (links) {
        // One message for each link to a folder that was already reached; same.pdf names a PDF
        // already taken and gets no message.
        expected["skipped"] = {
            "Skipped the folder " + (dir_ / "a" / "b" / "parent").string() + ": it leads back to " +
                (dir_ / "a").string() + ", which holds it (a symbolic-link loop).",
            "Skipped the folder " + (dir_ / "a" / "b" / "up").string() + ": it leads back to " +
                dir_.string() + ", which holds it (a symbolic-link loop).",
            "Skipped the folder " + (dir_ / "z-also-b").string() + ": it is the folder " +
                (dir_ / "a" / "b").string() + ", searched once.",
        };
    }
    // The second argument asks for the recursive search.
    EXPECT_EQ(pdf_collect(dir_.string(), true), expected);

    // The same tree one level deep, as before: no subfolders, nothing skipped.
    EXPECT_EQ(pdf_collect(dir_.string()),
              (json{{"ok", true}, {"files", {(dir_ / "top.pdf").string()}}}));
    // A PDF given by itself has no subfolder.
    EXPECT_EQ(
        pdf_collect((dir_ / "a" / "top.pdf").string(), true),
        (json{{"ok", true}, {"files", {(dir_ / "a" / "top.pdf").string()}}, {"subfolders", {""}}}));
    // Searched from "a", the link up to the folder above leads round too: it is not followed.
    const auto found = quillmere::find_pdfs_in_tree((dir_ / "a").string(), true);
    ASSERT_TRUE(found) << found.error();
    // Subfolders are relative to "a", so deep.PDF's is "b".
    EXPECT_EQ(found.value().files,
              (std::vector<quillmere::FoundPdf>{{(dir_ / "a" / "b" / "deep.PDF").string(), "b"},
                                                {(dir_ / "a" / "top.pdf").string(), ""}}));
    if (links) {
        // The second skip message is for the link up to dir_, which holds "a".
        EXPECT_EQ(found.value().skipped.at(1), "Skipped the folder " +
                                                   (dir_ / "a" / "b" / "up").string() +
                                                   ": it leads back to " + dir_.string() +
                                                   ", which holds it (a symbolic-link loop).");
    }
}

TEST_F(PdfCollect, AnUnreadableSubfolderIsSkippedWithAMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes do not exist on Windows";
#else
    for (fs::path p = fs::path(QUILLMERE_EXE).parent_path(); p != p.root_path();
         p = p.parent_path()) {
        ASSERT_TRUE((fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none)
            << p << " cannot be searched by other users";
    }
    // Open to every user but the subfolder "locked"; run as "nobody" when this test is root.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::others_read);
    fs::create_directories(dir_ / "locked");
    touch(dir_ / "locked" / "a.pdf");
    touch(dir_ / "open.pdf");
    // open.pdf is made readable by others, so "nobody" can read it.
    fs::permissions(dir_ / "open.pdf", fs::perms::owner_all | fs::perms::others_read);
    // As root, others get no rights to "locked"; otherwise the owner loses them too.
    fs::permissions(dir_ / "locked", geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
    const auto [status, err] = run_unprivileged({"collect", "-r", dir_.string()}, dir_);
    // A skipped subfolder is only a warning, with a "quillmere:" prefix, and the status stays 0.
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "quillmere: Skipped the folder " + (dir_ / "locked").string() +
                       ": permission denied.\n");
    // Only the top folder failing fails the command.
    const auto [top_status, top_err] =
        run_unprivileged({"collect", "-r", (dir_ / "locked").string()}, dir_);
    EXPECT_EQ(top_status, 1);
    // When the folder given cannot be read, it is a bare error with status 1.
    EXPECT_EQ(top_err, "Could not read " + (dir_ / "locked").string() + ": permission denied.\n");
    // Gives the owner its rights back so that TearDown can remove the folder.
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
#endif
}

}  // namespace
