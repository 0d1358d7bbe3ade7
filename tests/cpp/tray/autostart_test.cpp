// The start-at-login entry: on a freedesktop desktop the Exec quoting and the entry file itself,
// on Windows the value under the user's Run key.
#include <gtest/gtest.h>

#include "fake_app.h"
#include "test_files.h"
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include "platform/win32/run_key_autostart.h"
#include "vessa/process.h"
#else
#include "platform/posix/xdg_autostart.h"
#endif

namespace quillmere::testing {
namespace {

#ifdef _WIN32

// Converts UTF-8 text to the native wide string by way of a path; used for the registry key and
// value names and for the line handed to CommandLineToArgvW.
std::wstring wide(const std::string& utf8) {
    return vessa::path_from_utf8(utf8).native();
}

// The string value `name` under HKEY_CURRENT_USER\`key`, or nothing.
std::optional<std::string> registry_text(const std::string& key, const std::string& name) {
    // RegGetValueW is called twice: first with no buffer, only to learn the size in bytes
    // including the closing null, then to fill a buffer of that size. RRF_RT_REG_SZ limits the
    // read to plain string values, so a missing value or one of another type gives nothing.
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), wide(name).c_str(), RRF_RT_REG_SZ,
                       nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring data(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), wide(name).c_str(), RRF_RT_REG_SZ,
                       nullptr, data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Drops the closing null the size counted: a five-character value reports 12 bytes, which is 6
    // wide characters, cut to 5.
    data.resize(size / sizeof(wchar_t) - 1);
    return vessa::path_to_utf8(std::filesystem::path(data));
}

// A key of the test's own under HKEY_CURRENT_USER, removed with its values at the end.
class TestKey {
  public:
    // The process id keeps concurrent runs apart; the tests hand this name to RunKeyAutostart in
    // place of the Run key, so their values are written here.
    TestKey() : name_("Software\\QuillmereTest\\Run-" + std::to_string(::GetCurrentProcessId())) {}
    // Deletes the key with its values and subkeys; the result is ignored, so a key that was never
    // created ends the test quietly.
    ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(name_).c_str()); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// Each case is checked both ways: the exact line produced, and that CommandLineToArgvW splits it
// back into the same arguments. The program is quoted in every case, an argument without spaces
// stays bare, an empty one becomes "", an inner quote gets a backslash, and a trailing backslash
// before the closing quote is doubled so it does not escape the quote.
TEST(WindowsCommandLine, QuotesAsCommandLineToArgvWReadsItBack) {
    struct Case {
        std::vector<std::string> command;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"C:\\Program Files\\Q\\q.exe"}, R"("C:\Program Files\Q\q.exe")"},
        {{"C:\\q.exe", "--start-minimised"}, R"("C:\q.exe" --start-minimised)"},
        {{"C:\\q.exe", "two words", ""}, R"("C:\q.exe" "two words" "")"},
        {{"C:\\q.exe", R"(say "hi")"}, R"("C:\q.exe" "say \"hi\"")"},
        {{"C:\\q.exe", R"(C:\dir with space\)"}, R"("C:\q.exe" "C:\dir with space\\")"},
        {{"C:\\Überall\\q.exe"}, "\"C:\\Überall\\q.exe\""},
    };
    for (const auto& c : cases) {
        const std::string line = vessa::windows_command_line(c.command);
        EXPECT_EQ(line, c.expected) << c.command[0];
        int count = 0;
        // The returned array is one allocation, freed with LocalFree only after each argument has
        // been copied out as UTF-8.
        wchar_t** argv = ::CommandLineToArgvW(wide(line).c_str(), &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < count; ++i) {
            back.push_back(vessa::path_to_utf8(std::filesystem::path(argv[i])));
        }
        ::LocalFree(argv);
        EXPECT_EQ(back, c.command) << line;
    }
}

// Checks the Run key's name as a constant, then works only under the test key. Enable fails until
// start has taken the value name from the app's identifier, enabling twice overwrites, and
// disabling an absent value still succeeds.
TEST(RunKeyAutostart, WritesAndRemovesTheValueUnderTheUsersKey) {
    EXPECT_STREQ(vessa::kRunKey, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const TestKey key;
    FakeApp app;
    app.mutable_context().identifier = "io.example.app";
    // The executable path holds a space, so the stored value must quote it; the extra argument
    // follows bare.
    vessa::RunKeyAutostart autostart(
        {"--start-minimised"}, std::filesystem::path(L"C:\\Program Files\\Example\\example.exe"),
        key.name());

    EXPECT_FALSE(autostart.enable()) << "not started";
    ASSERT_TRUE(autostart.start(app));
    EXPECT_EQ(autostart.value_name(), "io.example.app");
    EXPECT_FALSE(autostart.is_enabled());

    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(registry_text(key.name(), "io.example.app"),
              R"("C:\Program Files\Example\example.exe" --start-minimised)");
    ASSERT_TRUE(autostart.enable()) << "enabling twice replaces the value";

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(registry_text(key.name(), "io.example.app"), std::nullopt);
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_TRUE(autostart.disable()) << "an absent value is not an error";

    Answer answer;
    vessa::Invoke call{"autostart:is-enabled", nlohmann::json::object(), "main", ""};
    EXPECT_TRUE(autostart.invoke(app, call, answer.responder(call.command)));
    EXPECT_EQ(answer.reply.value, false);
}

TEST(RunKeyAutostart, StartsTheRunningExecutable) {
    const TestKey key;
    FakeApp app;
    app.mutable_context().identifier = "io.example.app";
    // With no arguments and no path given, the running executable is used, so the stored value is
    // just that path in quotes.
    vessa::RunKeyAutostart autostart({}, std::nullopt, key.name());
    ASSERT_TRUE(autostart.start(app));
    ASSERT_TRUE(autostart.enable());
    const auto self = vessa::executable_path();
    ASSERT_TRUE(self);
    EXPECT_EQ(registry_text(key.name(), "io.example.app"),
              "\"" + vessa::path_to_utf8(*self) + "\"");
}

#else

// Two escapes apply in turn: inside the quotes a quote, backtick, dollar sign or backslash gets a
// backslash, then every backslash is doubled again for the file's string value, so a"b becomes
// a\"b and then a\\"b. A percent sign is doubled, a newline is written as the two characters \n,
// and ; & ( ) stay as they are. Unlike the Windows line, every argument is quoted.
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

// 0xff never starts a UTF-8 character, 0xc3 is a lead byte with nothing after it, and the third
// string takes an explicit length of 8 because a literal would end at its \0.
TEST(DesktopExec, RefusesTextADesktopEntryCannotCarry) {
    EXPECT_FALSE(vessa::desktop_exec_value({"/opt/\xff/q"}));
    EXPECT_FALSE(vessa::desktop_exec_value({"/opt/\xc3"}));
    EXPECT_FALSE(vessa::desktop_exec_value({std::string("/opt/\0/q", 8)}));
}

// The fake's Config folder is a temporary folder, so the entry lands at
// Config/autostart/<identifier>.desktop; Name comes from the product name.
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
    // Counts every entry in the autostart folder after the second write; one means the rewrite
    // left nothing beside the .desktop file.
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

// Without a given path the running executable is used; /proc/self/exe names it on Linux, and only
// the Exec line is searched for.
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

// The fake has no Config folder, so there is nowhere to put the entry and start fails.
TEST(XdgAutostart, CannotStartWithoutAConfigFolder) {
    FakeApp app;
    vessa::XdgAutostart autostart({});
    EXPECT_FALSE(autostart.start(app));
}

#endif

}  // namespace
}  // namespace quillmere::testing
