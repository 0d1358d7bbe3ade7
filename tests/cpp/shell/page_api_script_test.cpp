// The page's script API run by the real node, with a window of this test: which path each
// dropped file gets, for the path styles of the platforms.
#include "shell/page_api_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "process_runner.h"
#include "test_files.h"

namespace {

using quillmere::testing::RunningProgram;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

struct DropCase {
    vessa::PathStyle style;
    std::vector<std::string> paths;
    std::vector<std::string> names;
};

// Runs the script of each case on a page of the app's origin (a context of its own), hands it
// the case's paths as the shell does while a drag is over the page, drops files of the case's
// names and returns, per case, the `path` each file got (null: none). One node for all cases.
nlohmann::json dropped_paths(const std::vector<DropCase>& cases) {
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& c : cases) {
        runs.push_back({{"script", vessa::shell::page_api_script("vessa://localhost", "main",
                                                                 "function (host) {}", c.style) +
                                       "\n" + vessa::shell::drop_paths_script(c.paths)},
                        {"names", c.names}});
    }
    const std::string page = "const runs = " + runs.dump() + ";\n" + R"JS(
const vm = require('node:vm');
const found = runs.map((run) => {
  const listeners = {};
  const window = {
    location: { origin: 'vessa://localhost' },
    addEventListener(type, handler) { (listeners[type] ||= []).push(handler); },
  };
  const document = { addEventListener() {} };
  vm.runInNewContext(run.script, { window, document, console });
  const files = run.names.map((name) => ({ name }));
  listeners.drop.forEach((handler) => handler({ dataTransfer: { files } }));
  return files.map((file) => file.path ?? null);
});
process.stdout.write(JSON.stringify(found));
)JS";
    const TempDir dir("quillmere-page-api");
    const auto script = dir.path() / "page.cjs";
    write_file(script, page);
    RunningProgram node({"node", vessa::path_to_utf8(script)});
    EXPECT_EQ(node.wait(), 0) << node.err();
    return nlohmann::json::parse(node.out(), nullptr, false);
}

TEST(PageApiScript, DroppedFilesGetThePathWhoseLastComponentIsTheirNameInThePlatformsStyle) {
    using vessa::PathStyle;
    const nlohmann::json none;
    struct Case {
        PathStyle style;
        std::vector<std::string> paths;
        std::vector<std::string> names;
        std::vector<nlohmann::json> expected;  // per file, null: no path
    };
    const std::vector<Case> cases = {
        // A POSIX file name may hold a backslash; Windows reads it as a separator.
        {PathStyle::posix, {"/home/u/a\\b.pdf"}, {"a\\b.pdf"}, {"/home/u/a\\b.pdf"}},
        {PathStyle::windows, {"/home/u/a\\b.pdf"}, {"a\\b.pdf"}, {none}},
        {PathStyle::windows, {"/home/u/a\\b.pdf"}, {"b.pdf"}, {"/home/u/a\\b.pdf"}},
        // Windows paths with either separator; POSIX takes the backslashes as part of the name.
        {PathStyle::windows,
         {"C:\\Users\\u\\Überall b.pdf", "D:/scans/y.pdf"},
         {"Überall b.pdf", "y.pdf"},
         {"C:\\Users\\u\\Überall b.pdf", "D:/scans/y.pdf"}},
        {PathStyle::posix, {"C:\\Users\\u\\a.pdf"}, {"a.pdf"}, {none}},
        // Folders, with trailing separators; equal names take the paths in order.
        {PathStyle::posix, {"/data/folder/"}, {"folder"}, {"/data/folder/"}},
        {PathStyle::windows, {"C:\\data\\folder\\"}, {"folder"}, {"C:\\data\\folder\\"}},
        {PathStyle::posix, {"/a/x.pdf", "/b/x.pdf"}, {"x.pdf", "x.pdf"}, {"/a/x.pdf", "/b/x.pdf"}},
        {PathStyle::posix, {"/a/x.pdf"}, {"y.pdf", "x.pdf"}, {none, "/a/x.pdf"}},
    };
    std::vector<DropCase> runs;
    for (const auto& c : cases) {
        runs.push_back({c.style, c.paths, c.names});
    }
    const nlohmann::json found = dropped_paths(runs);
    ASSERT_TRUE(found.is_array() && found.size() == cases.size()) << found.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(found[i], nlohmann::json(c.expected))
            << nlohmann::json(c.paths).dump() << " " << nlohmann::json(c.names).dump()
            << (c.style == PathStyle::windows ? " windows" : " posix");
    }
}

}  // namespace
