// The start-at-login entry of a freedesktop desktop: the Exec quoting and the entry file itself.
#include <gtest/gtest.h>

#include "fake_app.h"
#include "test_files.h"
#include "vessa/xdg_autostart.h"

namespace quillmere::testing {
namespace {

TEST(DesktopExec, QuotesEachArgumentAndEscapesForTheDesktopEntry) {
    struct Case {
        std::vector<std::string> command;
        std::string expected;  // as written in the file
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/quillmere"}, R"("/usr/bin/quillmere")"},
        {{"/opt/My Apps/quillmere"}, R"("/opt/My Apps/quillmere")"},
        // Escaped inside the quotes, then the backslash escaped again for the string value.
        {{"/opt/a\"b`c$d/q"}, R"("/opt/a\\"b\\`c\\$d/q")"},
        // A literal backslash takes four once the string escape is applied.
        {{"/opt/back\\slash/q"}, R"("/opt/back\\\\slash/q")"},
        {{"/opt/100%/q"}, R"("/opt/100%%/q")"},
        {{"/opt/new\nline/q"}, R"("/opt/new\nline/q")"},
        {{"/opt/semi;colon&(x)/q", "--flag"}, R"("/opt/semi;colon&(x)/q" "--flag")"},
        {{"/opt/Überall/q"}, "\"/opt/Überall/q\""},
    };
    for (const auto& c : cases) {
        auto exec = vessa::desktop_exec_value(c.command);
        ASSERT_TRUE(exec) << c.command[0];
        EXPECT_EQ(exec.value(), c.expected) << c.command[0];
    }
}

TEST(DesktopExec, RefusesTextADesktopEntryCannotCarry) {
    EXPECT_FALSE(vessa::desktop_exec_value({"/opt/\xff/q"}));
    EXPECT_FALSE(vessa::desktop_exec_value({"/opt/\xc3"}));
    EXPECT_FALSE(vessa::desktop_exec_value({std::string("/opt/\0/q", 8)}));
}

TEST(XdgAutostart, WritesAndRemovesTheEntryUnderTheConfigFolder) {
    TempDir folder;
    FakeApp app;
    app.mutable_context().identifier = "io.example.app";
    app.mutable_context().product_name = "Example";
    app.folders[vessa::KnownFolder::Config] = folder.path();
    vessa::XdgAutostart autostart({}, std::filesystem::path("/opt/Example Tool/example"));

    EXPECT_FALSE(autostart.enable()) << "not started";
    ASSERT_TRUE(autostart.start(app));
    const auto entry = folder.path() / "autostart" / "io.example.app.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);
    EXPECT_FALSE(autostart.is_enabled());

    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Example\n"
              "Exec=\"/opt/Example Tool/example\"\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart.enable()) << "enabling twice replaces the entry";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(autostart.disable()) << "an absent entry is not an error";

    Answer answer;
    vessa::Invoke call{"autostart:is-enabled", nlohmann::json::object(), "main", ""};
    EXPECT_TRUE(autostart.invoke(app, call, answer.responder(call.command)));
    EXPECT_EQ(answer.reply.value, false);
}

TEST(XdgAutostart, StartsTheRunningExecutableWithTheGivenArguments) {
    TempDir folder;
    FakeApp app;
    app.mutable_context().identifier = "io.example.app";
    app.folders[vessa::KnownFolder::Config] = folder.path();
    vessa::XdgAutostart autostart({"--start-minimised"});
    ASSERT_TRUE(autostart.start(app));
    ASSERT_TRUE(autostart.enable());
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(
        read_file(autostart.entry_path()).find("Exec=\"" + self + "\" \"--start-minimised\"\n"),
        std::string::npos);
}

TEST(XdgAutostart, CannotStartWithoutAConfigFolder) {
    FakeApp app;
    vessa::XdgAutostart autostart({});
    EXPECT_FALSE(autostart.start(app));
}

}  // namespace
}  // namespace quillmere::testing
