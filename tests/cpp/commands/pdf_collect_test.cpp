#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/pdf_commands.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::pdf_collect;

namespace {

class PdfCollect : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "collect-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void touch(const fs::path& path) { std::ofstream(path) << "%PDF-1.4\n"; }

    fs::path dir_;
};

TEST_F(PdfCollect, ListsOneLevelOfPdfsSortedByBytes) {
    touch(dir_ / "B.pdf");
    touch(dir_ / "a.PDF");
    touch(dir_ / "notes.txt");
    fs::create_directory(dir_ / "sub");
    touch(dir_ / "sub" / "c.pdf");
    fs::create_directory(dir_ / "x.pdf");                   // a folder named like a PDF
    fs::create_symlink(dir_ / "B.pdf", dir_ / "link.pdf");  // followed, then canonicalised
    fs::create_symlink(dir_ / "gone", dir_ / "dangling.pdf");

    const json answer = pdf_collect(dir_.string());
    const json expected = {
        {"ok", true},
        {"files",
         {(dir_ / "B.pdf").string(), (dir_ / "B.pdf").string(), (dir_ / "a.PDF").string()}}};
    EXPECT_EQ(answer, expected);
}

TEST_F(PdfCollect, FolderGivenThroughALinkOrWithTrailingSlashGivesCanonicalPaths) {
    fs::create_directory(dir_ / "real");
    touch(dir_ / "real" / "r.pdf");
    fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
    const json expected = {{"ok", true}, {"files", {(dir_ / "real" / "r.pdf").string()}}};
    EXPECT_EQ(pdf_collect((dir_ / "alias").string()), expected);
    EXPECT_EQ(pdf_collect((dir_ / "alias").string() + "/"), expected);
}

TEST_F(PdfCollect, EmptyFolderIsAnEmptyList) {
    EXPECT_EQ(pdf_collect(dir_.string()), (json{{"ok", true}, {"files", json::array()}}));
}

TEST_F(PdfCollect, SingleFiles) {
    touch(dir_ / "report.PDF");
    touch(dir_ / "notes.txt");
    fs::create_symlink(dir_ / "report.PDF", dir_ / "shortcut.pdf");
    const std::string relative_dots = (dir_ / "." / "report.PDF").string();

    struct Case {
        std::string input;
        json expected;
    };
    const Case cases[] = {
        {(dir_ / "report.PDF").string(),
         {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}},
        {relative_dots, {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}},
        {(dir_ / "shortcut.pdf").string(),
         {{"ok", true}, {"files", {(dir_ / "report.PDF").string()}}}},
        {(dir_ / "notes.txt").string(),
         {{"ok", false}, {"error", "Not a PDF: " + (dir_ / "notes.txt").string()}}},
        {(dir_ / "missing.pdf").string(),
         {{"ok", false}, {"error", "No such file or directory (os error 2)"}}},
        {"", {{"ok", false}, {"error", "No such file or directory (os error 2)"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdf_collect(c.input), c.expected) << c.input;
    }
}

TEST_F(PdfCollect, NeitherFileNorFolder) {
    const fs::path fifo = dir_ / "pipe.pdf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pdf_collect(fifo.string()),
              (json{{"ok", false}, {"error", "Not a file or directory: " + fifo.string()}}));
}

TEST_F(PdfCollect, UnreadableFolderIsAnError) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    fs::create_directory(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::none);
    EXPECT_EQ(pdf_collect((dir_ / "locked").string()),
              (json{{"ok", false}, {"error", "Permission denied (os error 13)"}}));
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(PdfCollect, NamesThatAreNotUtf8AreSkippedAndFolderBytesReplaced) {
    const std::string bad_folder = dir_.string() + "/caf\xE9";
    ASSERT_EQ(mkdir(bad_folder.c_str(), 0700), 0);
    touch(bad_folder + "/ok.pdf");
    touch(bad_folder + "/bad\xFF.pdf");
    const json answer = pdf_collect(bad_folder);
    ASSERT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["files"], json::array({dir_.string() + "/caf\xEF\xBF\xBD/ok.pdf"}));
}

}  // namespace
