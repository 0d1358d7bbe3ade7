// The dialog, shell and application-state commands through the command table, as the page calls
// them: their answers, their rejection texts and what they ask of the services.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_table.h"
#include "commands/app_settings.h"
#include "fake_desktop_services.h"
#include "router.h"
#include "test_files.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::DesktopApp;
using testing::FakeFileDialog;
using testing::FakeOpener;
using testing::TempDir;
namespace fs = std::filesystem;
namespace tb = vessa::tray_base;

// Dispatches one call the way the shell does, then lets the event loop run what it queued.
vessa::Reply dispatch(DesktopApp& app, const std::string& command, json args) {
    // The handler is built without a worker. These commands answer on the calling thread or
    // through tasks on the app's event loop.
    auto handler = make_command_handler(nullptr);
    Answer answer;
    vessa::Invoke call{command, std::move(args), "main", "vessa://localhost"};
    vessa::dispatch_app_command(handler, app, call, answer.responder(command));
    // Dialog commands queue their work as event loop tasks, so their answer exists only after
    // run_tasks.
    app.run_tasks();
    // Every call must be answered by now; one left open fails the test under the command's name.
    EXPECT_TRUE(answer.answered) << command;
    return answer.reply;
}

// Returns the value even when the reply failed, after recording the failure.
json fulfilled(const vessa::Reply& reply) {
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    return reply.value;
}

void expect_rejection(const vessa::Reply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok);
    // The rejection value is the bare message string, not an object.
    EXPECT_EQ(reply.value, json(text));
}

class DialogCommands : public ::testing::Test {
  protected:
    // The fake dialog is registered as a service; the bare apps below show what happens without
    // one.
    void SetUp() override { app_.add_service(dialog_); }

    DesktopApp app_;
    std::shared_ptr<FakeFileDialog> dialog_ = std::make_shared<FakeFileDialog>();
};

TEST_F(DialogCommands, PickPdfsAsksForSeveralPdfsAndAnswersTheirPathsInOrder) {
    // The paths are deliberately not sorted, so the answer is shown to keep the dialog's order.
    dialog_->files = {"/b/second.pdf", "/a/first file.pdf"};
    EXPECT_EQ(fulfilled(dispatch(app_, "dialog_pick_pdfs", json::object())),
              json({"/b/second.pdf", "/a/first file.pdf"}));
    ASSERT_EQ(dialog_->shown.size(), 1u);
    EXPECT_EQ(dialog_->shown[0].kind, "files");
    EXPECT_EQ(dialog_->shown[0].title, "Choose PDF files");
    ASSERT_EQ(dialog_->shown[0].filters.size(), 1u);
    EXPECT_EQ(dialog_->shown[0].filters[0].name, "PDF");
    EXPECT_EQ(dialog_->shown[0].filters[0].extensions, std::vector<std::string>{"pdf"});
}

TEST_F(DialogCommands, PickPdfsCancelledIsAnEmptyListNeverNull) {
    // Arguments the command does not know are ignored.
    for (const json& args : {json::object(), json{{"title", "ignored"}, {"x", 1}}}) {
        const json answer = fulfilled(dispatch(app_, "dialog_pick_pdfs", args));
        EXPECT_TRUE(answer.is_array());
        EXPECT_TRUE(answer.empty());
    }
    // Without a dialog service nothing can be chosen either.
    DesktopApp bare;
    EXPECT_EQ(fulfilled(dispatch(bare, "dialog_pick_pdfs", json::object())), json::array());
}

TEST_F(DialogCommands, PathsThatAreNotUtf8TravelWithReplacementCharacters) {
    // These paths hold bytes that are not valid UTF-8; each such byte comes back as the UTF-8
    // replacement character.
    dialog_->files = {"/in/caf\xE9.pdf"};
    dialog_->folder = "/out/\xFF";
    EXPECT_EQ(fulfilled(dispatch(app_, "dialog_pick_pdfs", json::object())),
              json({"/in/caf\xEF\xBF\xBD.pdf"}));
    EXPECT_EQ(fulfilled(dispatch(app_, "dialog_pick_folder", json::object())),
              json("/out/\xEF\xBF\xBD"));
}

TEST_F(DialogCommands, DialogsOpenInTheOutputFolderOrElseHome) {
    TempDir tmp("quillmere-start-folder");
    auto state = tb::create_tray_base_state(quillmere_tray_base_config(), tmp.path(), "io.test");
    ASSERT_TRUE(state) << state.error();
    app_.manage(state.value());
    // The Home folder the fake app reports, used when no usable output folder is set.
    app_.folders[vessa::KnownFolder::Home] = "/home/u";
    const std::string out = tmp.path().string();
    struct Case {
        json out_dir;
        std::string start;
    };
    // The start folder is the output folder only when it is set and exists; an empty setting or a
    // vanished folder falls back to Home.
    const Case cases[] = {
        {"", "/home/u"},                              // none chosen yet
        {out, out},                                   // the output folder
        {(tmp.path() / "gone").string(), "/home/u"},  // an output folder that is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out_dir.dump());
        // Settings change in memory before each round, and both dialogs read them when they open.
        tb::update_settings(*state.value(), json{{"outDir", c.out_dir}});
        dialog_->shown.clear();
        (void)fulfilled(dispatch(app_, "dialog_pick_pdfs", json::object()));
        (void)fulfilled(dispatch(app_, "dialog_pick_folder", json::object()));
        ASSERT_EQ(dialog_->shown.size(), 2u);
        EXPECT_EQ(dialog_->shown[0].start_folder, c.start);
        EXPECT_EQ(dialog_->shown[1].start_folder, c.start);
    }
}

TEST_F(DialogCommands, PickFolderTitlesTheDialogAndAnswersTheFolderOrNull) {
    struct Case {
        json args;
        const char* title;
    };
    // A missing or null title gives the default; any string, even an empty one, is used as given.
    const Case cases[] = {
        {json::object(), "Choose folder"},
        {json{{"title", nullptr}}, "Choose folder"},
        {json{{"title", "Output folder"}}, "Output folder"},
        {json{{"title", ""}}, ""},  // a title given is used as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        dialog_->shown.clear();
        dialog_->folder = "/home/u/Out";
        EXPECT_EQ(fulfilled(dispatch(app_, "dialog_pick_folder", c.args)), json("/home/u/Out"));
        // With no folder set, the fake acts as if the user cancelled, which answers null.
        dialog_->folder.reset();
        EXPECT_EQ(fulfilled(dispatch(app_, "dialog_pick_folder", c.args)), json(nullptr));
        ASSERT_EQ(dialog_->shown.size(), 2u);
        for (const auto& shown : dialog_->shown) {
            EXPECT_EQ(shown.kind, "folder");
            EXPECT_EQ(shown.title, c.title);
        }
    }
    DesktopApp bare;
    EXPECT_EQ(fulfilled(dispatch(bare, "dialog_pick_folder", json::object())), json(nullptr));
}

TEST_F(DialogCommands, DialogsOpenInAnEventLoopTaskOfTheirOwn) {
    auto handler = make_command_handler(nullptr);
    // dispatch_app_command returns with nothing shown; the one queued task both shows the dialog
    // and answers.
    for (const char* command : {"dialog_pick_pdfs", "dialog_pick_folder"}) {
        SCOPED_TRACE(command);
        Answer answer;
        vessa::Invoke call{command, json::object(), "main", "vessa://localhost"};
        vessa::dispatch_app_command(handler, app_, call, answer.responder(command));
        EXPECT_FALSE(answer.answered);
        EXPECT_TRUE(dialog_->shown.empty());
        EXPECT_EQ(app_.run_tasks(), 1);
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(dialog_->shown.size(), 1u);
        dialog_->shown.clear();
    }
    // Once the event loop has ended no dialog can open: the call is rejected, never left open.
    app_.event_loop_open = false;
    expect_rejection(dispatch(app_, "dialog_pick_pdfs", json::object()),
                     "command dialog_pick_pdfs cannot run: the event loop has ended");
    EXPECT_TRUE(dialog_->shown.empty());
}

TEST_F(DialogCommands, PickFolderRejectsATitleThatIsNoText) {
    // The type check happens before any task is queued, so no dialog is shown.
    expect_rejection(dispatch(app_, "dialog_pick_folder", json{{"title", 5}}),
                     "invalid args `title` for command `dialog_pick_folder`: invalid type: number "
                     "`5`, expected a string or null");
    EXPECT_TRUE(dialog_->shown.empty());
}

class ShellCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.add_service(opener_);
        testing::write_file(file(), "text");
    }

    std::string file() const { return (tmp_.path() / "report.txt").string(); }

    TempDir tmp_{"quillmere-shell"};
    DesktopApp app_;
    std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
};

TEST_F(ShellCommands, ShowItemRevealsAnExistingEntry) {
    const std::string link = (tmp_.path() / "dangling").string();
    // Skipped where symbolic links cannot be made, since the dangling link case needs one.
    if (!testing::can_make_symlinks()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    std::error_code linked;
    fs::create_symlink("/nowhere/at/all", link, linked);
    ASSERT_FALSE(linked) << linked.message();
    // A file, a folder, and a link whose target does not exist all count as existing entries,
    // because the link itself exists.
    for (const std::string& path : {file(), tmp_.path().string(), link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fulfilled(dispatch(app_, "shell_show_item", json{{"filePath", path}})),
                  json(nullptr));
    }
    using Call = std::pair<std::string, std::string>;
    // The opener is asked to reveal each path exactly as given, in call order.
    EXPECT_EQ(opener_->calls(),
              (std::vector<Call>{
                  {"reveal", file()}, {"reveal", tmp_.path().string()}, {"reveal", link}}));
}

TEST_F(ShellCommands, ShowItemOfNothingSaysSoAndAsksNoOne) {
    const std::string deleted = (tmp_.path() / "deleted.txt").string();
    testing::write_file(deleted, "gone soon");
    fs::remove(deleted);
    // An empty path answers null without any check or opener call.
    EXPECT_EQ(fulfilled(dispatch(app_, "shell_show_item", json{{"filePath", ""}})), json(nullptr));
    // The message names only the last path component, both for a deleted file and for a path whose
    // parents never existed.
    expect_rejection(dispatch(app_, "shell_show_item", json{{"filePath", deleted}}),
                     "deleted.txt is no longer there.");
    expect_rejection(dispatch(app_, "shell_show_item",
                              json{{"filePath", (tmp_.path() / "no" / "such" / "file").string()}}),
                     "file is no longer there.");
    EXPECT_TRUE(opener_->calls().empty());
}

TEST_F(ShellCommands, ShowItemRejectsWithTheOpenersErrorText) {
    // The opener's failure text becomes the rejection value unchanged.
    opener_->failure = "cannot show it: the file manager is gone";
    expect_rejection(dispatch(app_, "shell_show_item", json{{"filePath", file()}}),
                     "cannot show it: the file manager is gone");
    DesktopApp bare;
    // Without an opener service shell_show_item rejects, whereas shell_open_path below still
    // fulfils with ok false.
    expect_rejection(dispatch(bare, "shell_show_item", json{{"filePath", file()}}),
                     "no opener service is registered");
}

TEST_F(ShellCommands, OpenPathAnswersAnObjectEveryTime) {
    // An empty target answers ok false with no error key and does not call the opener.
    EXPECT_EQ(fulfilled(dispatch(app_, "shell_open_path", json{{"targetPath", ""}})),
              json({{"ok", false}}));
    EXPECT_TRUE(opener_->calls().empty());

    const json success = fulfilled(dispatch(app_, "shell_open_path", json{{"targetPath", file()}}));
    EXPECT_EQ(success, json({{"ok", true}, {"error", nullptr}}));
    // On success error is present as null, not left out.
    EXPECT_TRUE(success.contains("error"));

    opener_->failure = "cannot open it: no program";
    // An opener failure is reported inside a fulfilled reply, never as a rejection.
    EXPECT_EQ(fulfilled(dispatch(app_, "shell_open_path", json{{"targetPath", "/x"}})),
              json({{"ok", false}, {"error", "cannot open it: no program"}}));
    using Call = std::pair<std::string, std::string>;
    EXPECT_EQ(opener_->calls(), (std::vector<Call>{{"open", file()}, {"open", "/x"}}));

    DesktopApp bare;
    EXPECT_EQ(fulfilled(dispatch(bare, "shell_open_path", json{{"targetPath", "/x"}})),
              json({{"ok", false}, {"error", "no opener service is registered"}}));
}

TEST_F(ShellCommands, PathArgumentsAreRequiredText) {
    struct Case {
        const char* command;
        const char* key;
        json args;
        const char* message;
    };
    const Case cases[] = {
        {"shell_show_item", "filePath", json::object(),
         "command shell_show_item missing required key filePath"},
        {"shell_show_item", "filePath", json{{"filePath", nullptr}},
         "invalid type: null, expected a string"},
        {"shell_open_path", "targetPath", json::object(),
         "command shell_open_path missing required key targetPath"},
        {"shell_open_path", "targetPath", json{{"targetPath", json::array()}},
         "invalid type: a list, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Each rejection reads "invalid args `key` for command `name`: " followed by the case's
        // message.
        expect_rejection(dispatch(app_, c.command, c.args), std::string("invalid args `") + c.key +
                                                                "` for command `" + c.command +
                                                                "`: " + c.message);
    }
    EXPECT_TRUE(opener_->calls().empty());
}

TEST(AppGetState, NeedsTheTrayBaseState) {
    DesktopApp app;
    // Without a managed tray base state the command is rejected, naming its field state.
    expect_rejection(dispatch(app, "app_get_state", json::object()),
                     "state not managed for field `state` on command `app_get_state`. You must "
                     "call `.manage()` before using this command");
}

TEST(AppGetState, AnswersPlatformVersionAndTheSettingsInMemory) {
    TempDir tmp("quillmere-state");
    auto state = tb::create_tray_base_state(quillmere_tray_base_config(), tmp.path(), "io.test");
    ASSERT_TRUE(state) << state.error();
    DesktopApp app;
    app.manage(state.value());

    // Right after a first start: the defaults, opacity 0.94 read as 1.0.
    const json first = fulfilled(dispatch(app, "app_get_state", json::object()));
#ifdef _WIN32
    constexpr const char* kPlatform = "windows";
#else
    constexpr const char* kPlatform = "linux";
#endif
    // Compared as a whole, so any change to the version, a default or the set of fields fails this
    // check.
    EXPECT_EQ(
        first,
        json::parse(
            R"({"version": "1.0.20", "trayAvailable": true, "translucency": true, "platform": ")" +
            std::string(kPlatform) + R"(", "settings":
        {"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false, "openWhenDone": false,
         "outDir": "", "ocr": false, "ocrLanguages": "eng", "includeSubfolders": false,
         "existingOutputs": "replace", "layout": false}})"));
    // nlohmann::json compares 1 and 1.0 as equal, so the float type of opacity is checked
    // separately.
    EXPECT_TRUE(first.at("settings").at("opacity").is_number_float());

    // A change is seen at once, from memory: the file is not read again.
    tb::update_settings(*state.value(), json{{"alwaysOnTop", true}, {"outDir", "/o"}});
    // Deleting the settings file shows the next answer comes from memory.
    fs::remove(state.value()->settings_path);
    const json changed = fulfilled(dispatch(app, "app_get_state", json::object()));
    EXPECT_EQ(changed.at("settings").at("alwaysOnTop"), true);
    EXPECT_EQ(changed.at("settings").at("outDir"), "/o");
    // Exactly five top-level keys: version, trayAvailable, translucency, platform and settings.
    EXPECT_EQ(changed.size(), 5u);

    // Without a notification area, or without a compositor, the page is told so.
    app.notification_area = false;
    app.translucency = false;
    const json bare = fulfilled(dispatch(app, "app_get_state", json::object()));
    EXPECT_EQ(bare.at("trayAvailable"), false);
    EXPECT_EQ(bare.at("translucency"), false);
}

}  // namespace
}  // namespace quillmere
