// The documents folder the command line falls back on, as the desktop's user-dirs file names it.
#include "cli/user_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "batch_support.h"

namespace quillmere {
namespace {

using testing::TempDir;

// Traced cases: no file gives $HOME/Documents; "$HOME" expands to the given home; a trailing slash
// is dropped; of two DOCUMENTS lines the last wins; an unquoted value is accepted; an empty value
// or an indented line falls back to Documents.
TEST(UserFolders, DocumentsFolderFromUserDirsOrHome) {
    struct Case {
        const char* user_dirs;  // null: no file
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "/home/ann/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/ann/Dokumente"},
        {"# a comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"/data/papers/\"\n",
         "/data/papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/ann/b"},
        {"XDG_DOCUMENTS_DIR=$HOME/plain\n", "/home/ann/plain"},
        {"XDG_DOCUMENTS_DIR=\"\"\n", "/home/ann/Documents"},
        {"  XDG_DOCUMENTS_DIR=\"/indented\"\n", "/home/ann/Documents"},
    };
    for (const auto& c : cases) {
        TempDir config;
        if (c.user_dirs != nullptr) {
            testing::write_file(config.path() / "user-dirs.dirs", c.user_dirs);
        }
        // The config folder is passed in, so the real user's user-dirs file is never read.
        auto folder = cli::documents_folder("/home/ann", config.path());
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(folder.value(), c.expected) << (c.user_dirs ? c.user_dirs : "(no file)");
    }
    // A null and an empty home both fail with the same message instead of yielding a path.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        auto folder = cli::documents_folder(home, "/nowhere");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), "$HOME is not set");
    }
}

}  // namespace
}  // namespace quillmere
