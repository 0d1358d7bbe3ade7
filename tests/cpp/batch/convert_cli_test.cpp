// `quillmere convert` end to end: the real executable and the real PDF host on generated PDFs,
// with HOME and XDG_CONFIG_HOME in a temporary folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "batch_support.h"
#include "process_runner.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::kFixtures;
// Folder name under XDG_CONFIG_HOME where the tests look for the settings file; settings_file
// joins it with home/config, so a run that saved elsewhere would fail every settings check.
constexpr const char* kIdentifier = "io.quillmere.desktop.pdftotext.app";

[[maybe_unused]] json expected_texts() {
    return json::parse(testing::read_file(kFixtures / "expected.json"));
}

// Splits on '\n' with getline, so a trailing newline adds no empty last line: "a\nb\n" gives {"a",
// "b"}, which lets lines.back() be the summary line and lets size() count one line per file plus
// that summary.
[[maybe_unused]] std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The environment with HOME and XDG_CONFIG_HOME (home/config) in `home`.
std::vector<std::string> private_environment(const fs::path& home) {
    // Both variables are dropped before being set again, so each appears once in the child's
    // environment and the program cannot read the user's real home or configuration.
    std::vector<std::string> env = testing::environment_without({"HOME", "XDG_CONFIG_HOME"});
    env.push_back("HOME=" + home.string());
    // settings_file builds its path on this same home/config folder, so the two must stay in step.
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    return env;
}

// One run of the executable with its own home and configuration folders, in its own process
// group like a job started from a terminal; both output streams are captured.
class ConvertRun {
  public:
    // The program starts inside the member initializer, so it is already running when the
    // constructor returns; extra `env` entries such as TMPDIR are appended after the private HOME
    // and XDG_CONFIG_HOME, and cwd decides how relative PDF paths resolve.
    ConvertRun(const fs::path& home, const std::vector<std::string>& args,
               const fs::path& cwd = fs::current_path(), const std::vector<std::string>& env = {})
        : program_(command(args), {cwd, with(private_environment(home), env), true}) {}

    // The interrupt tests also use this id as the process group id (kill(-pid)), which holds
    // because the run is started in its own group.
    pid_t pid() const { return program_.pid(); }
    // out() and err() are polled while the program still runs (through eventually), so they give
    // what has been captured so far, not only the final text.
    std::string out() const { return program_.out(); }
    std::string err() const { return program_.err(); }
    // Exit status of the run; the terminated-run test expects 128 + SIGTERM for a run ended by
    // SIGTERM.
    int wait() { return program_.wait(); }

  private:
    // Takes the base environment by value so it can append and return it without touching the
    // caller's vector; `more` goes last, after HOME and XDG_CONFIG_HOME.
    static std::vector<std::string> with(std::vector<std::string> env,
                                         const std::vector<std::string>& more) {
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // Builds {QUILLMERE_EXE, "convert", args...}: for args {"-o", "x", "a.pdf"} the argv is {exe,
    // "convert", "-o", "x", "a.pdf"}, keeping the order the tests give.
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUILLMERE_EXE, "convert"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The only state; every accessor forwards to it.
    testing::RunningProgram program_;
};

#ifndef _WIN32
// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    // Walks /proc to find the PDF hosts the run started, so tests can stop, resume or watch them
    // by pid.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self" or "sys"; only all-digit names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = testing::read_file(entry.path() / "stat");
        // The command name in parentheses may hold spaces or ')', so parsing starts after the last
        // ')'; in "123 (pdf host) S 100 …" the fields read next are state 'S' and parent 100.
        const auto close = stat.rfind(')');
        char state = 0;
        long ppid = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            ppid == parent) {
            // std::stol cannot fail here, since the name was checked to be all digits.
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// Gone, or a zombie nobody has reaped yet.
bool has_ended(pid_t pid) {
    // A stat text with no ')' counts as ended; otherwise the state letter right after ") " must be
    // Z, so an unreaped zombie also counts as ended.
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}
#endif

// Each test gets a fresh TempDir holding home, so runs never share settings or output folders
// across tests.
class ConvertCli : public ::testing::Test {
  protected:
    fs::path home() const { return tmp_.path() / "home"; }
    fs::path settings_file() const {
        // Same path the program uses under XDG_CONFIG_HOME, e.g.
        // <tmp>/home/config/io.quillmere.desktop.pdftotext.app/quillmere-settings.json.
        return home() / "config" / kIdentifier / "quillmere-settings.json";
    }
    // json::parse throws if the file is missing or not JSON, which fails the test that called it.
    json settings() const { return json::parse(testing::read_file(settings_file())); }

    // `count` copies of a generated 60-page PDF, m01.pdf …, in their own folder.
    fs::path many_copies(int count) const {
        // The folder name is fixed and copy_file fails on an existing target by default, so each
        // test calls this at most once.
        const fs::path folder = tmp_.path() / "many";
        fs::create_directories(folder);
        for (int i = 1; i <= count; ++i) {
            // Two-digit numbers keep name order equal to number order: i = 3 gives "m03.pdf", i =
            // 12 gives "m12.pdf"; the interrupt test rebuilds this same name for the cancelled
            // file.
            const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i) + ".pdf";
            fs::copy_file(kFixtures / "many-pages.pdf", folder / name);
        }
        return folder;
    }

    // Only home is made, not Documents, so tests can check whether a run created the default
    // output folder.
    void SetUp() override { fs::create_directories(home()); }

    TempDir tmp_;
};

TEST_F(ConvertCli, ConvertsRelativePathsIntoTheChosenFolderAndRemembersIt) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the settings are in the user's RoamingAppData on Windows, which a test cannot move";
#else
    const json expected = expected_texts();
    const fs::path out = tmp_.path() / "out";
    // The PDFs are named relative to kFixtures, the run's working folder, while outputs go to the
    // absolute `out`.
    ConvertRun first(home(), {"-o", out.string(), "one-page.pdf", "ten-pages.pdf"}, kFixtures);
    ASSERT_EQ(first.wait(), 0) << first.err();
    // All progress goes to standard error; standard output stays empty without --json.
    EXPECT_EQ(first.out(), "");
    // One line per file with "1 page" in the singular, then a summary naming the folder.
    EXPECT_EQ(first.err(), "[1/2] one-page.pdf → " + (out / "one-page.txt").string() +
                               " (1 page)\n"
                               "[2/2] ten-pages.pdf → " +
                               (out / "ten-pages.txt").string() +
                               " (10 pages)\n"
                               "2 of 2 PDFs converted into " +
                               out.string() + ".\n");
    for (const char* name : {"one-page", "ten-pages"}) {
        EXPECT_EQ(testing::read_file(out / (std::string(name) + ".txt")),
                  expected.at(std::string(name) + ".pdf").at("text"))
            << name;
    }
    // The settings file is created as the window creates it, with the folder remembered.
    EXPECT_EQ(testing::read_file(settings_file()),
              "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
              "  \"existingOutputs\": \"replace\",\n  \"includeSubfolders\": false,\n"
              "  \"layout\": false,\n  \"ocr\": false,\n  \"ocrLanguages\": \"eng\",\n"
              "  \"openWhenDone\": false,\n  \"outDir\": \"" +
                  out.string() + "\"\n}");

    // Without -o the remembered folder is used; the earlier file is replaced.
    testing::write_file(out / "one-page.txt", "stale");
    // No -o: the folder saved by the first run must be used, and the default "replace" overwrites
    // the stale file instead of adding "one-page (2).txt".
    ConvertRun second(home(), {(kFixtures / "one-page.pdf").string()});
    ASSERT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(testing::read_file(out / "one-page.txt"), expected.at("one-page.pdf").at("text"));
    EXPECT_FALSE(fs::exists(out / "one-page (2).txt"));
#endif
}

TEST_F(ConvertCli, AFolderWithUnreadablePdfsConvertsTheRestAndFails) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the default folder is the user's Documents on Windows, which a test cannot move";
#else
    const json expected = expected_texts();
    const fs::path in = tmp_.path() / "in";
    fs::create_directories(in);
    // Two readable PDFs and two that cannot be converted, so the batch both succeeds and fails in
    // part.
    for (const char* name : {"one-page.pdf", "corrupt.pdf", "password.pdf", "cjk.pdf"}) {
        fs::copy_file(kFixtures / name, in / name);
    }
    // --json puts the machine-readable answer on standard output while progress stays on standard
    // error.
    ConvertRun run(home(), {"--json", in.string()});
    // Any failed file makes the exit status 1, even though the others were converted.
    ASSERT_EQ(run.wait(), 1) << run.err();

    // No folder given or saved: <documents>/Quillmere, remembered.
    const fs::path out = home() / "Documents" / "Quillmere";
    EXPECT_EQ(settings().at("outDir"), out.string());
    const json answer = json::parse(run.out());
    // The answer's top-level "ok" stays true while single results carry their own "ok"; the exit
    // status reflects the failed files.
    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("outDir"), out.string());
    EXPECT_EQ(answer.at("cancelled"), false);
    // Results come in name order, not in the order the files were copied: cjk, corrupt, one-page,
    // password.
    const std::vector<std::pair<std::string, bool> > order = {
        {"cjk", true}, {"corrupt", false}, {"one-page", true}, {"password", false}};
    ASSERT_EQ(answer.at("results").size(), order.size());
    const auto lines = lines_of(run.err());
    // Four file lines plus the summary line.
    ASSERT_EQ(lines.size(), order.size() + 1) << run.err();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [stem, ok] = order[i];
        const json& result = answer.at("results")[i];
        EXPECT_EQ(result.at("ok"), ok) << stem;
        // pdfPath is compared with the canonical path, so symbolic links in the temporary path are
        // resolved.
        EXPECT_EQ(result.at("pdfPath"), fs::canonical(in / (stem + ".pdf")).string());
        // For i = 1 this gives "[2/4] corrupt.pdf", the prefix shared by success and failure
        // lines.
        const std::string counter = "[" + std::to_string(i + 1) + "/4] " + stem + ".pdf";
        if (ok) {
            EXPECT_EQ(lines[i], counter + " → " + (out / (stem + ".txt")).string() + " (1 page)");
            EXPECT_EQ(testing::read_file(out / (stem + ".txt")),
                      expected.at(stem + ".pdf").at("text"));
        } else {
            // A failure line ends with ": " and the same error text the JSON result carries.
            EXPECT_EQ(lines[i], counter + ": " + result.at("error").get<std::string>());
            EXPECT_FALSE(result.at("error").get<std::string>().empty());
            EXPECT_FALSE(fs::exists(out / (stem + ".txt")));
        }
    }
    EXPECT_EQ(lines.back(), "2 of 4 PDFs converted into " + out.string() + ".");
#endif
}

TEST_F(ConvertCli, SettingsItCannotUseOrSaveAreToldOnceAndNeverMisread) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the settings are in the user's RoamingAppData on Windows, which a test cannot move";
#else
    const fs::path out = tmp_.path() / "out";
    const fs::path documents = home() / "Documents" / "Quillmere";
    const std::string file = settings_file().string();
    // Picks out the "quillmere: " notices so the progress lines do not affect the exact comparison
    // below.
    const auto lines_with = [](const std::string& err, const std::string& start) {
        std::vector<std::string> found;
        for (const auto& line : lines_of(err)) {
            if (line.starts_with(start)) {
                found.push_back(line);
            }
        }
        return found;
    };

    // Values of the wrong kind take their defaults and are named; a save that fails is told once.
    const std::string broken = R"({"opacity": 1.0, "ocr": "yes", "outDir": 5})";
    testing::write_file(settings_file(), broken);
    // A read-only settings file makes saving the new outDir fail while reading still works.
    fs::permissions(settings_file(), fs::perms::owner_read);
    ConvertRun read_only(home(), {"-o", out.string(), (kFixtures / "one-page.pdf").string()});
    ASSERT_EQ(read_only.wait(), 0) << read_only.err();
    // Exactly three notices, each once: one per wrongly typed value and one for the failed save.
    EXPECT_EQ(
        lines_with(read_only.err(), "quillmere: "),
        (std::vector<std::string>{
            "quillmere: The setting \"ocr\" in " + file +
                " is not true or false; its default is used.",
            "quillmere: The setting \"outDir\" in " + file + " is not text; its default is used.",
            "quillmere: Could not save the settings to " + file +
                ": Permission denied (os error 13). The change lasts until the program "
                "quits."}))
        << read_only.err();
    EXPECT_TRUE(fs::exists(out / "one-page.txt"));
    // The file is left as it was: the failed save neither rewrote nor repaired it.
    EXPECT_EQ(testing::read_file(settings_file()), broken);
    // Restores write permission so the next write_file can replace the file.
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);

    // A relative folder in the settings is not taken relative to where the program started.
    testing::write_file(settings_file(), R"({"outDir": "relative"})");
    // Starting in tmp_.path() means a relative "relative" would appear there if it were taken
    // relative to the working folder.
    ConvertRun relative(home(), {(kFixtures / "one-page.pdf").string()}, tmp_.path());
    ASSERT_EQ(relative.wait(), 0) << relative.err();
    EXPECT_FALSE(fs::exists(tmp_.path() / "relative"));
    // The relative value is dropped and the default <home>/Documents/Quillmere is used instead.
    EXPECT_TRUE(fs::exists(documents / "one-page.txt"));
    // The default replaces the relative value in the saved settings.
    EXPECT_EQ(settings().at("outDir"), documents.string());

    // A folder that takes no files fails the run before anything is remembered.
    ConvertRun proc(home(), {"-o", "/proc/self", (kFixtures / "one-page.pdf").string()});
    // /proc/self exists but takes no new files, so the run fails before converting anything.
    ASSERT_EQ(proc.wait(), 1) << proc.err();
    EXPECT_EQ(proc.err(),
              "Could not write into the output folder /proc/self: it takes no new files.\n");
    // The failed run leaves the remembered folder as the earlier run saved it.
    EXPECT_EQ(settings().at("outDir"), documents.string());
#endif
}

TEST_F(ConvertCli, UsageAndInputErrors) {
    // An existing folder with no PDFs, used by the "No PDF files selected" case.
    fs::create_directories(tmp_.path() / "empty");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 is for wrong usage, which also prints the usage text; status 1 is for inputs that
    // cannot be used.
    const Case cases[] = {
        {{}, 2, "quillmere: convert takes at least one PATH\n"},
        {{"-o"}, 2, "quillmere: -o needs a folder\n"},
        {{"-o", "a", "-o", "b", "x.pdf"}, 2, "quillmere: -o given twice\n"},
        {{"--bogus", "x.pdf"}, 2, "quillmere: unknown option --bogus\n"},
        {{"-x", "x.pdf"}, 2, "quillmere: unknown option -x\n"},
        // An empty folder name is no folder, never "the folder used last".
        {{"-o", "", "x.pdf"}, 2, "quillmere: -o needs a folder, not an empty name\n"},
        {{"--output", "  ", "x.pdf"}, 2, "quillmere: --output needs a folder, not an empty name\n"},
#ifdef _WIN32  // the reason may be the system's text for ERROR_FILE_NOT_FOUND
        {{"nope.pdf"}, 1, "quillmere: Could not read nope.pdf: "},
#else
        {{"nope.pdf"}, 1, "quillmere: Could not read nope.pdf: it does not exist.\n"},
#endif
        {{(tmp_.path() / "empty").string()}, 1, "No PDF files selected.\n"},
        {{"--existing"}, 2, "quillmere: --existing needs replace, keep-both or skip\n"},
        {{"--existing", "overwrite", "x.pdf"},
         2,
         "quillmere: --existing takes replace, keep-both or skip, not overwrite\n"},
        {{"--existing", "skip", "--existing", "skip", "x.pdf"},
         2,
         "quillmere: --existing given twice\n"},
    };
    for (const auto& c : cases) {
        // Every case runs in tmp_.path(), so "x.pdf" and "nope.pdf" name files that do not exist
        // there.
        ConvertRun run(home(), c.args, tmp_.path());
        EXPECT_EQ(run.wait(), c.status) << c.message;
        EXPECT_EQ(run.out(), "");
        // starts_with because usage text follows the message for status 2, and the Windows
        // "nope.pdf" case fixes only the message's start.
        EXPECT_TRUE(run.err().starts_with(c.message)) << run.err();
        if (c.status == 2) {
            // Usage follows the message on its own line.
            EXPECT_NE(run.err().find("\nUsage: quillmere convert "), std::string::npos)
                << run.err();
        }
    }
    // None of these runs created the default output folder.
    EXPECT_FALSE(fs::exists(home() / "Documents"));
}

TEST_F(ConvertCli, NeverWritesOverAPdfItConverts) {
    // "a.txt" is a PDF too, and the output folder is the folder of the PDFs.
    const json expected = expected_texts();
    const fs::path folder = tmp_.path() / "d";
    fs::create_directories(folder);
    fs::copy_file(kFixtures / "one-page.pdf", folder / "a.pdf");
    // A PDF under a .txt name: the output for a.pdf would be a.txt, which is one of the inputs.
    fs::copy_file(kFixtures / "one-page.pdf", folder / "a.txt");
    fs::copy_file(kFixtures / "one-page.pdf", folder / "doc1.pdf");
    const std::string pdf = testing::read_file(kFixtures / "one-page.pdf");
    // Order a.pdf, doc1.pdf, a.txt, all in the folder that is also the output folder.
    ConvertRun run(home(), {"-o", folder.string(), (folder / "a.pdf").string(),
                            (folder / "doc1.pdf").string(), (folder / "a.txt").string()});
    ASSERT_EQ(run.wait(), 0) << run.err();
    const std::string text = expected.at("one-page.pdf").at("text");
    // The input named a.txt still holds the PDF's bytes.
    EXPECT_EQ(testing::read_file(folder / "a.txt"), pdf) << "an input was written over";
    // a.pdf cannot take a.txt (an input), so it gets "a (2).txt"; doc1.pdf gets doc1.txt; the PDF
    // named a.txt has stem "a", and with a.txt and "a (2).txt" taken it gets "a (3).txt".
    for (const char* name : {"a (2).txt", "doc1.txt", "a (3).txt"}) {
        EXPECT_EQ(testing::read_file(folder / name), text) << name;
    }
    EXPECT_NE(run.err().find("[1/3] a.pdf → " + (folder / "a (2).txt").string()), std::string::npos)
        << run.err();
}

TEST_F(ConvertCli, RecursiveMirrorsTheFolderTreeAndExistingDecidesAboutTextsAlreadyThere) {
    const fs::path in = tmp_.path() / "in";
    const fs::path out = tmp_.path() / "out";
    // The .hidden folder checks that folders whose names start with a dot are left out.
    for (const char* name : {"a.pdf", "sub/a.pdf", "sub/deeper/b.pdf", ".hidden/c.pdf"}) {
        fs::create_directories((in / name).parent_path());
        fs::copy_file(kFixtures / "one-page.pdf", in / name);
    }
    // Where symbolic links cannot be made, the loop checks below are skipped and the rest still
    // runs.
    const bool links = testing::can_make_symlinks();
    if (links) {
        // sub/loop points back at `in`, so following it would recurse without end.
        fs::create_directory_symlink(in, in / "sub" / "loop");
    }
    const std::string text = expected_texts().at("one-page.pdf").at("text");

    // Without -r only the top folder's PDFs.
    ConvertRun flat(home(), {"-o", (tmp_.path() / "flat").string(), in.string()});
    ASSERT_EQ(flat.wait(), 0) << flat.err();
    EXPECT_EQ(testing::read_file(tmp_.path() / "flat" / "a.txt"), text);
    // Without -r no subfolder is mirrored into the output.
    EXPECT_FALSE(fs::exists(tmp_.path() / "flat" / "sub"));

    ConvertRun mirrored(home(), {"-r", "-o", out.string(), in.string()});
    ASSERT_EQ(mirrored.wait(), 0) << mirrored.err();
    for (const char* name : {"a.txt", "sub/a.txt", "sub/deeper/b.txt"}) {
        EXPECT_EQ(testing::read_file(out / name), text) << name;
    }
    // The hidden folder is neither converted nor mirrored.
    EXPECT_FALSE(fs::exists(out / ".hidden"));
    if (links) {
        // The loop is reported on standard error and skipped, not followed and not treated as a
        // failure.
        EXPECT_NE(mirrored.err().find("quillmere: Skipped the folder " +
                                      (in / "sub" / "loop").string() + ": it leads back to " +
                                      in.string() + ", which holds it (a symbolic-link loop).\n"),
                  std::string::npos)
            << mirrored.err();
        EXPECT_FALSE(fs::exists(out / "sub" / "loop"));
    }
    // Three of the four PDFs: the one in .hidden does not count.
    EXPECT_NE(mirrored.err().find("3 of 3 PDFs converted into " + out.string() + ".\n"),
              std::string::npos)
        << mirrored.err();

    // The texts are there now: skipped, and kept as they are; that is no failure.
    testing::write_file(out / "sub" / "a.txt", "edited by hand");
    ConvertRun skipping(home(),
                        {"--recursive", "--existing", "skip", "-o", out.string(), in.string()});
    // Skipped files do not make the run fail; the status stays 0.
    ASSERT_EQ(skipping.wait(), 0) << skipping.err();
    EXPECT_EQ(testing::read_file(out / "sub" / "a.txt"), "edited by hand");
    // "] a.pdf" matches whatever the counter is, since two files are called a.pdf.
    EXPECT_NE(skipping.err().find("] a.pdf: skipped, a.txt is already there\n"), std::string::npos)
        << skipping.err();
    // Nothing converted, yet the summary counts all three as skipped.
    EXPECT_NE(skipping.err().find("0 of 3 PDFs converted into " + out.string() +
                                  "; 3 skipped, their text files are already there.\n"),
              std::string::npos)
        << skipping.err();

    // Kept beside, per folder.
    ConvertRun keeping(home(), {"-r", "--existing", "keep-both", "-o", out.string(), in.string()});
    ASSERT_EQ(keeping.wait(), 0) << keeping.err();
    EXPECT_EQ(testing::read_file(out / "sub" / "a.txt"), "edited by hand");
    for (const char* name : {"a (2).txt", "sub/a (2).txt", "sub/deeper/b (2).txt"}) {
        EXPECT_EQ(testing::read_file(out / name), text) << name;
    }
    // The default replaces.
    ConvertRun replacing(home(), {"-r", "-o", out.string(), in.string()});
    ASSERT_EQ(replacing.wait(), 0) << replacing.err();
    EXPECT_EQ(testing::read_file(out / "sub" / "a.txt"), text);
    EXPECT_FALSE(fs::exists(out / "sub" / "a (3).txt"));
}

TEST_F(ConvertCli, DamagedPdfsConvertWithWarningsOnStandardErrorAndFailOnlyWhenStrict) {
    const fs::path out = tmp_.path() / "out";
    const std::vector<std::string> files = {(kFixtures / "page-missing.pdf").string(),
                                            (kFixtures / "truncated-update.pdf").string()};
    // Each warning follows its own file's line with the same counter, and the summary counts files
    // with warnings.
    const std::string expected_err =
        "[1/2] page-missing.pdf → " + (out / "page-missing.txt").string() +
        " (2 pages)\n"
        "[1/2] page-missing.pdf: Page 2 could not be read\n"
        "[2/2] truncated-update.pdf → " +
        (out / "truncated-update.txt").string() +
        " (1 page)\n"
        "[2/2] truncated-update.pdf: The file looks cut off: the text may be incomplete\n"
        "2 of 2 PDFs converted into " +
        out.string() + " (2 with warnings).\n";
    struct Case {
        bool strict;
        int status;
    };
    // Both runs share one output folder; the second replaces the first run's files, and --strict
    // changes only the exit status, not the messages or the texts.
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        std::vector<std::string> args = {"-o", out.string()};
        if (c.strict) {
            args.push_back("--strict");
        }
        args.insert(args.end(), files.begin(), files.end());
        ConvertRun run(home(), args);
        ASSERT_EQ(run.wait(), c.status) << run.err();
        EXPECT_EQ(run.err(), expected_err) << c.strict;
        // "\f" ends a page; the unreadable second page adds nothing after it.
        EXPECT_EQ(testing::read_file(out / "page-missing.txt"), "Page one reads fine.\n\f");
        EXPECT_EQ(testing::read_file(out / "truncated-update.txt"), "First revision text.\n");
    }
    // preview names the warnings on standard error, below the text.
    testing::RunningProgram preview({QUILLMERE_EXE, "preview", files[0]},
                                    {tmp_.path(), private_environment(home()), true});
    EXPECT_EQ(preview.wait(), 0) << preview.err();
    // preview adds a newline after the text.
    EXPECT_EQ(preview.out(), "Page one reads fine.\n\f\n");
    EXPECT_EQ(preview.err(), "quillmere: page-missing.pdf: Page 2 could not be read\n");
}

TEST_F(ConvertCli, WarnsOfPagesWithoutTextAndRecognisesThemOnRequest) {
    const fs::path scans = kFixtures / "scans";
    const fs::path out = tmp_.path() / "out";
    ConvertRun plain(home(), {"-o", out.string(), (scans / "scanned.pdf").string()});
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    // A PDF whose pages have no text still converts with status 0, with the hint as a warning
    // line.
    EXPECT_EQ(plain.err(), "[1/1] scanned.pdf → " + (out / "scanned.txt").string() +
                               " (2 pages)\n"
                               "[1/1] scanned.pdf: 2 of 2 pages have no text — scanned? (--ocr "
                               "recognises the text of such pages)\n"
                               "1 of 1 PDF converted into " +
                               out.string() + ".\n");
    EXPECT_EQ(testing::read_file(out / "scanned.txt"), "\f2\n");
    // preview gives the same hint, on standard error, below the text it found.
    testing::RunningProgram scanned({QUILLMERE_EXE, "preview", (scans / "scanned.pdf").string()},
                                    {tmp_.path(), private_environment(home()), true});
    EXPECT_EQ(scanned.wait(), 0) << scanned.err();
    EXPECT_EQ(scanned.out(), "\f2\n");
    EXPECT_EQ(scanned.err(),
              "quillmere: scanned.pdf: 2 of 2 pages have no text — scanned? (--ocr "
              "recognises the text of such pages)\n");
#ifdef _WIN32
    // Everything above still runs on Windows; only the text recognition checks below are skipped.
    GTEST_SKIP() << "text recognition runs Tesseract, which is not installed for Windows here";
#endif

    // The setting turns recognition on as --ocr does, in the languages it names; the host checks
    // them before it draws a page.
    const std::string mixed = (scans / "mixed.pdf").string();
    // The language "qqq" is not installed, so the run fails before drawing a page.
    testing::write_file(settings_file(), R"({"ocr": true, "ocrLanguages": "qqq"})");
    ConvertRun by_setting(home(), {"-o", out.string(), mixed});
    // The missing language fails the file, so the exit status is 1.
    EXPECT_EQ(by_setting.wait(), 1);
    EXPECT_NE(by_setting.err().find("[1/1] mixed.pdf: Text recognition for 'qqq' is not "
                                    "installed; install the Debian package tesseract-ocr-qqq.\n"),
              std::string::npos)
        << by_setting.err();
    // preview takes the languages from the same settings file, so it fails the same way.
    testing::RunningProgram preview({QUILLMERE_EXE, "preview", "--ocr", mixed},
                                    {tmp_.path(), private_environment(home()), true});
    EXPECT_EQ(preview.wait(), 1);
    EXPECT_EQ(preview.err(),
              "Text recognition for 'qqq' is not installed; install the Debian "
              "package tesseract-ocr-qqq.\n");

    // --ocr with the languages of the settings: the scanned page's text takes its place, and
    // there is nothing to warn of.
    testing::write_file(settings_file(), R"({"ocr": false, "ocrLanguages": "eng"})");
    ConvertRun ocr(home(), {"--ocr", "-o", out.string(), mixed});
    ASSERT_EQ(ocr.wait(), 0) << ocr.err();
    // Once the scanned page is recognised there is no warning line.
    EXPECT_EQ(ocr.err(), "[1/1] mixed.pdf → " + (out / "mixed.txt").string() +
                             " (2 pages)\n"
                             "1 of 1 PDF converted into " +
                             out.string() + ".\n");
    const std::string text = testing::read_file(out / "mixed.txt");
    EXPECT_TRUE(text.starts_with("Scanned pages hold pictures of text.\n")) << text;
    // "\f" marks where the second page starts.
    EXPECT_NE(text.find("\fA second page follows the first one.\n"), std::string::npos) << text;
}

// --layout writes the text as printed; without it the "layout" setting decides, as the window's
// batch does.
TEST_F(ConvertCli, KeepsThePageLayoutByFlagOrSetting) {
    // Each fixture entry holds two texts: "layout" as printed and "readingOrder" without layout.
    const json expected = json::parse(testing::read_file(kFixtures / "expected-layout.json"));
    const std::string table = (kFixtures / "layout-table.pdf").string();
    const std::string as_printed = expected.at("layout-table.pdf").at("layout");
    const std::string in_order = expected.at("layout-table.pdf").at("readingOrder");
    const fs::path out = tmp_.path() / "out";
    struct Case {
        const char* settings;  // nullptr: no settings file
        bool flag;
        // Refers to the strings above, which outlive the loop.
        const std::string& text;
    };
    // The flag wins over a false setting, a true setting acts like the flag, and a non-boolean
    // value falls back to the default, reading order.
    const Case cases[] = {
        {nullptr, false, in_order},
        {nullptr, true, as_printed},
        {R"({"layout": false})", true, as_printed},
        {R"({"layout": true})", false, as_printed},
        {R"({"layout": "yes"})", false, in_order},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::string(c.settings ? c.settings : "no settings") + (c.flag ? " with --layout" : "");
        if (c.settings) {
#ifdef _WIN32
            // On Windows only the cases with no settings file run.
            continue;  // the settings are in the user's RoamingAppData, which a test cannot move
#endif
            testing::write_file(settings_file(), c.settings);
        } else {
            // fs::remove just returns false when the file is absent, so the first case needs no
            // check.
            fs::remove(settings_file());
        }
        std::vector<std::string> args = {"-o", out.string(), table};
        if (c.flag) {
            // --layout goes before -o.
            args.insert(args.begin(), "--layout");
        }
        ConvertRun run(home(), args);
        ASSERT_EQ(run.wait(), 0) << label << ": " << run.err();
        // Every case writes the same file, which the default "replace" overwrites.
        EXPECT_EQ(testing::read_file(out / "layout-table.txt"), c.text) << label;
    }
}

TEST_F(ConvertCli, AnInterruptStopsTheBatchAfterTheCurrentFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a console interrupt cannot reach a program started without a console";
#else
    // Twelve 60-page copies, so the batch cannot end before the interrupt arrives.
    const fs::path in = many_copies(12);
    const fs::path out = tmp_.path() / "out";
    ConvertRun run(home(), {"-o", out.string(), in.string()});
    // The first progress line shows the batch is under way, so its hosts have been started.
    ASSERT_TRUE(testing::eventually([&] { return run.err().find("[1/12]") != std::string::npos; }))
        << run.err();
    // The hosts (one per lane) are held while the interrupt arrives, so that files are surely
    // under way.
    const std::vector<pid_t> hosts = children_of(run.pid());
    ASSERT_GE(hosts.size(), 1u);
    for (const pid_t host : hosts) {
        ::kill(host, SIGSTOP);
    }
    ::kill(-run.pid(), SIGINT);  // a terminal's Ctrl-C reaches the whole foreground group
    ASSERT_TRUE(
        testing::eventually([&] { return run.err().find("Stopping") != std::string::npos; }));
    // Resumed only after "Stopping" shows, so the held files end after the interrupt was taken.
    for (const pid_t host : hosts) {
        ::kill(host, SIGCONT);
    }
    // A cancelled batch exits with status 1.
    ASSERT_EQ(run.wait(), 1) << run.err();

    // Some files converted, the next one cancelled, nothing after it.
    const auto lines = lines_of(run.err());
    // Each " → " line is a finished file.
    std::size_t converted = 0;
    for (const auto& line : lines) {
        converted += line.find(" → ") != std::string::npos ? 1 : 0;
    }
    ASSERT_GE(converted, 1u) << run.err();
    ASSERT_LT(converted, 12u) << run.err();
    // With 3 converted the expected line is "[4/12] m04.pdf: Cancelled."; with 10 it is "[11/12]
    // m11.pdf: Cancelled.".
    const std::string next = std::to_string(converted + 1);
    const std::string cancelled =
        "[" + next + "/12] m" + (converted + 1 < 10 ? "0" : "") + next + ".pdf: Cancelled.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), cancelled), lines.end()) << run.err();
    EXPECT_EQ(lines.back(), std::to_string(converted) + " of 12 PDFs converted into " +
                                out.string() + "; cancelled.");
    // directory_iterator lists dot files too, so a leftover temporary file would make this count
    // larger than `converted`.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) {
        ++files;
    }
    EXPECT_EQ(files, converted);
#endif
}

TEST_F(ConvertCli, ASecondInterruptStopsAtOnceAndKillsTheHost) {
#ifdef _WIN32
    GTEST_SKIP() << "a console interrupt cannot reach a program started without a console";
#else
    const fs::path in = many_copies(12);
    ConvertRun run(home(), {"-o", (tmp_.path() / "out").string(), in.string()});
    ASSERT_TRUE(testing::eventually([&] { return run.err().find("[1/12]") != std::string::npos; }))
        << run.err();
    // The hosts are held, so the current files cannot end before the second interrupt.
    const std::vector<pid_t> hosts = children_of(run.pid());
    ASSERT_GE(hosts.size(), 1u);
    for (const pid_t host : hosts) {
        ::kill(host, SIGSTOP);
    }
    ::kill(-run.pid(), SIGINT);  // a terminal's Ctrl-C reaches the whole foreground group
    ASSERT_TRUE(
        testing::eventually([&] { return run.err().find("Stopping") != std::string::npos; }));
    ::kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), 1);
    // The immediate stop ends with "Stopped." instead of the usual summary.
    EXPECT_TRUE(run.err().ends_with("\nStopped.\n")) << run.err();
    for (const pid_t host : hosts) {
        // has_ended accepts a zombie, since a killed host may not have been reaped yet.
        EXPECT_TRUE(testing::eventually([&] { return has_ended(host); }));
    }
#endif
}

#ifndef _WIN32
// The id of a process that has ended.
pid_t ended_process() {
    // The child exits at once and waitpid reaps it, so the pid names no running process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::set<std::string> names_in(const fs::path& folder) {
    // Sorted, and including names that start with a dot.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
#endif

TEST_F(ConvertCli, ATerminatedRunLeavesNoTemporaryFilesAndClearsThoseOfEndedRuns) {
#ifdef _WIN32
    GTEST_SKIP() << "the private links folder is for names that are not UTF-8, which Windows lacks";
#else
    // The output folder's name is not UTF-8, so the run makes a private links folder.
    const fs::path temp = tmp_.path() / "tmp";
    // An output folder name that is not UTF-8, as the comment above requires for the links folder.
    const fs::path out = tmp_.path() / "out\xFF";
    fs::create_directories(temp);
    fs::create_directories(out);
    // What runs that ended by a signal left, and what runs still running own.
    const std::string dead = std::to_string(ended_process());
    // The test's own pid stands for an owner that is still running.
    const std::string live = std::to_string(::getpid());
    for (const std::string& owner : {dead, live}) {
        // Owner-tagged leftovers in both places, one set per owner, each shaped like the run's own
        // names.
        fs::create_directories(temp / ("quillmere-links-" + owner + "-abc123"));
        fs::create_symlink("/nowhere", temp / ("quillmere-links-" + owner + "-abc123") / "1.pdf");
        testing::write_file(out / (".quillmere-" + owner + "-0123abcd.tmp"), "half");
    }
    // No pid in this name, so it belongs to no run and must stay.
    testing::write_file(out / ".quillmere-notes.tmp", "not ours");

    const fs::path in = many_copies(12);
    ConvertRun run(home(), {"-o", out.string(), in.string()}, fs::current_path(),
                   {"TMPDIR=" + temp.string()});
    ASSERT_TRUE(testing::eventually([&] { return run.err().find("[1/12]") != std::string::npos; }))
        << run.err();
    // Hosts are held so the run cannot end before the checks and the SIGTERM.
    const std::vector<pid_t> hosts = children_of(run.pid());
    ASSERT_GE(hosts.size(), 1u);
    for (const pid_t host : hosts) {
        ::kill(host, SIGSTOP);
    }
    // The batch cleared the leftovers of ended runs when it started, and only those.
    const std::string own_links = "quillmere-links-" + std::to_string(run.pid()) + "-";
    std::set<std::string> in_temp = names_in(temp);
    // The dead owner's links folder is gone; the live owner's is still there.
    EXPECT_EQ(in_temp.count("quillmere-links-" + dead + "-abc123"), 0u);
    EXPECT_EQ(in_temp.count("quillmere-links-" + live + "-abc123"), 1u);
    EXPECT_TRUE(std::any_of(in_temp.begin(), in_temp.end(), [&](const std::string& name) {
        return name.starts_with(own_links);
    })) << "the run's own links folder";
    // The dead owner's temporary file in the output folder is removed too.
    EXPECT_FALSE(fs::exists(out / (".quillmere-" + dead + "-0123abcd.tmp")));
    // A host caught in the middle of writing its file.
    for (const pid_t host : hosts) {
        // Named with the host's pid, like a file a host was writing when the run ended.
        testing::write_file(out / (".quillmere-" + std::to_string(host) + "-89abcdef.tmp"), "half");
    }

    ::kill(run.pid(), SIGTERM);
    // 128 + SIGTERM is 143.
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    for (const pid_t host : hosts) {
        // The held hosts end even though they are stopped; SIGCONT afterwards only lets a stopped
        // one go.
        EXPECT_TRUE(testing::eventually([&] { return has_ended(host); }));
        ::kill(host, SIGCONT);
    }
    // Nothing of the run is left; what belongs to a running process stays.
    EXPECT_EQ(names_in(temp), std::set<std::string>{"quillmere-links-" + live + "-abc123"});
    std::set<std::string> left;
    // Only dot files are checked, since finished outputs may also be in the folder.
    for (const std::string& name : names_in(out)) {
        if (name.starts_with(".")) {
            left.insert(name);
        }
    }
    EXPECT_EQ(left, (std::set<std::string>{".quillmere-" + live + "-0123abcd.tmp",
                                           ".quillmere-notes.tmp"}));
#endif
}

TEST_F(ConvertCli, NamesThatAreNotUtf8OrHoldControlsConvertAndAreShownEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: there is no name that is not UTF-8";
#else
    const json expected = expected_texts();
    const fs::path in = tmp_.path() / "in";
    fs::create_directories(in);
    // A name holding a byte that is not valid UTF-8.
    fs::copy_file(kFixtures / "one-page.pdf", in / "caf\xE9.pdf");
    // A name holding control bytes.
    fs::copy_file(kFixtures / "one-page.pdf", in / "\x1B]0;owned\x07.pdf");
    const fs::path out = tmp_.path() / "out\xFF";
    // --json writes the answer to standard output, where it is checked below.
    ConvertRun run(home(), {"--json", "-o", out.string(), in.string()});
    ASSERT_EQ(run.wait(), 0) << run.err();

    // The output names keep the PDFs' bytes.
    const std::string text = expected.at("one-page.pdf").at("text");
    // Output names are built from the input names' bytes, unchanged.
    EXPECT_EQ(testing::read_file(out / "caf\xE9.txt"), text);
    EXPECT_EQ(testing::read_file(out / "\x1B]0;owned\x07.txt"), text);

    // Standard error shows every name escaped; nothing in it drives a terminal.
    const std::string shown_out = tmp_.path().string() + "/out\\xFF";
    // The notice comes first; the files follow in byte order, the name starting with 0x1B before
    // "caf".
    EXPECT_EQ(run.err(), "quillmere: " + shown_out +
                             " is not remembered as the output folder: its name is not UTF-8, "
                             "which the settings file cannot hold.\n"
                             "[1/2] \\x1B]0;owned\\x07.pdf → " +
                             shown_out +
                             "/\\x1B]0;owned\\x07.txt (1 page)\n"
                             "[2/2] caf\\xE9.pdf → " +
                             shown_out +
                             "/caf\\xE9.txt (1 page)\n"
                             "2 of 2 PDFs converted into " +
                             shown_out + ".\n");

    // JSON output is text: the bytes that are not UTF-8 show as U+FFFD.
    const json answer = json::parse(run.out());
    // U+FFFD is the three bytes EF BF BD in UTF-8.
    EXPECT_EQ(answer.at("outDir"), tmp_.path().string() + "/out\xEF\xBF\xBD");
    // results[1] is the caf file, second in byte order.
    EXPECT_EQ(answer.at("results")[1].at("pdfPath"), (in / "caf\xEF\xBF\xBD.pdf").string());

    // The settings file never holds a path that names another folder.
    EXPECT_EQ(settings().at("outDir"), "");
#endif
}

}  // namespace
}  // namespace quillmere
