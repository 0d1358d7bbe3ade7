/*
 * Tests how launch arguments become PDFs to open. launch_operands keeps the non-option words.
 * pdfs_to_open resolves those words against a base folder into an ordered list of PDF paths, each
 * listed once, and collects a reason for every word that gave nothing. open_from_command_line
 * sends the result to the page as kOpenFilesEvent, and the window is shown once the queued tasks
 * run. Each test works in its own canonicalised TempDir, so the expected paths match the resolved
 * ones.
 */
#include "app/open_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_app.h"
#include "test_files.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(OpenFiles, OperandsAreTheWordsThatAreNoOptions) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> operands;
    } cases[] = {
        {{"quillmere"}, {}},
        {{"quillmere", "--start-minimised"}, {}},
        {{"quillmere", "a.pdf", "--start-minimised", "dir"}, {"a.pdf", "dir"}},
        {{"quillmere", "--", "-odd.pdf", "--"}, {"-odd.pdf", "--"}},
        {{"quillmere", ""}, {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch_operands(c.args), c.operands) << json(c.args).dump();
    }
}

TEST(OpenFiles, NamedPdfsAndThePdfsOfNamedFoldersInOrderOnce) {
    testing::TempDir tmp;
    const fs::path here = fs::canonical(tmp.path());
    fs::create_directories(here / "papers" / "sub");
    for (const auto* name :
         {"papers/b.pdf", "papers/A.PDF", "papers/sub/c.pdf", "report.pdf", "notes.txt"}) {
        std::ofstream(here / name) << "%PDF-1.4\n";
    }
    std::vector<std::string> not_added;
    const auto files = pdfs_to_open(
        {"report.pdf", "papers", "notes.txt", "gone.pdf", (here / "report.pdf").string(),
         "papers/b.pdf", "", (here / "away" / "gone too.pdf").string()},
        here, &not_added);
    // report.pdf appears once although it was named both relatively and absolutely, and
    // papers/b.pdf is not repeated after papers. The empty operand gives neither a file nor a
    // reason.
    EXPECT_EQ(files, (std::vector<std::string>{(here / "report.pdf").string(),
                                               (here / "papers" / "A.PDF").string(),
                                               (here / "papers" / "b.pdf").string()}));
    // What gave nothing is named, by its file name, with the reason.
    EXPECT_EQ(not_added,
              (std::vector<std::string>{"notes.txt is not a PDF", "gone.pdf does not exist",
                                        "gone too.pdf does not exist"}));
}

TEST(OpenFiles, ALaunchWithPdfsHandsThemToThePageAndShowsTheWindow) {
    testing::TempDir tmp;
    const fs::path here = fs::canonical(tmp.path());
    std::ofstream(here / "a.pdf") << "%PDF-1.4\n";
    testing::FakeApp app;
    auto window = app.add_window("main");

    open_from_command_line(app, {"quillmere", "--start-minimised"}, here);
    // With no operands no event is sent, and the window stays hidden even after the queued tasks
    // run.
    EXPECT_TRUE(app.payloads(kOpenFilesEvent).empty());
    app.run_tasks();
    EXPECT_FALSE(window->is_visible());

    open_from_command_line(app, {"quillmere", "a.pdf"}, here);
    const json expected = {{"files", {(here / "a.pdf").string()}}};
    EXPECT_EQ(app.payloads(kOpenFilesEvent), std::vector<json>{expected});
    app.run_tasks();
    EXPECT_TRUE(window->is_visible());

    // Nothing to queue: the page still hears what was not added, and why.
    open_from_command_line(app, {"quillmere", "gone.pdf"}, here);
    // The event is still sent with an empty files list. notAdded appears only when something was
    // skipped, as the earlier expected payload shows.
    const json gone = {{"files", json::array()}, {"notAdded", {"gone.pdf does not exist"}}};
    EXPECT_EQ(app.payloads(kOpenFilesEvent).back(), gone);
}

}  // namespace
}  // namespace quillmere
