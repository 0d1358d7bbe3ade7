// The command-line mode of the real executable.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Outcome = quillmere::testing::ProgramOutcome;

// Runs the executable with `args` (no shell), capturing both streams.
Outcome run(const std::vector<std::string>& args) {
    // The executable's path goes first, as argv[0], and `args` follow in order with no splitting
    // or quoting.
    std::vector<std::string> argv = {QUILLMERE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return quillmere::testing::run_program(argv);
}

#ifndef _WIN32
// Runs the executable with `args` on a fresh pseudo-terminal (both output streams); returns what
// the terminal received.
Outcome run_on_terminal(const std::vector<std::string>& args) {
    // forkpty fills `master` with the parent's side of a new pseudo-terminal; the child gets the
    // other side as its standard streams and controlling terminal.
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execv needs mutable char pointers, so the child builds its own string copies and points
        // into them.
        std::vector<std::string> copy = {QUILLMERE_EXE};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Only reached when execv fails; _exit skips the atexit handlers and stream flushes
        // inherited from the test process, and 127 becomes the status.
        _exit(127);
    }
    Outcome o;
    char buffer[4096];
    // Standard output and error share the one terminal, so both land in `o.out` interleaved and
    // `o.err` stays empty.
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            o.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            // A read cut short by a signal is retried so the output is not truncated.
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    int status = 0;
    // Reaps the child after its output is drained; a child ended by a signal reports -1 instead of
    // an exit status.
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}
#endif

// QUILLMERE_FIXTURE_DIR comes from the build; every fixture path below is built from it.
const fs::path kFixtures = QUILLMERE_FIXTURE_DIR;

json expected_texts() {
    std::ifstream in(kFixtures / "expected.json");
    // expected.json maps fixture names to objects holding at least "text"; a missing or malformed
    // file makes json::parse throw, which fails the test that called it.
    return json::parse(in);
}

TEST(Cli, VersionHelpAndUsageErrors) {
    // Compared exactly, including the single trailing newline.
    EXPECT_EQ(run({"--version"}).out, "1.0.20\n");
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("quillmere preview"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case is a misuse: status 2, nothing on standard output, the message on standard error,
    // then the usage line of that command.
    const Case usage[] = {
        {{"collect"}, "collect takes exactly one PATH"},
        {{"preview", "a.pdf", "b.pdf"}, "preview takes exactly one PDF"},
        {{"preview", "--bogus", "a.pdf"}, "unknown option --bogus"},
        // A one-letter option is an option, never the name of a PDF.
        {{"preview", "-x", "a.pdf"}, "unknown option -x"},
        {{"preview", "a.pdf", "-x"}, "unknown option -x"},
        {{"collect", "-x", "."}, "unknown option -x"},
        {{"collect", "--layout", "."}, "unknown option --layout for collect"},
    };
    for (const auto& c : usage) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // c.args[0] is the command word, so for the case "preview a.pdf b.pdf" standard error must
        // hold "\nUsage: quillmere preview ", that command's usage on its own line.
        EXPECT_NE(o.err.find("\nUsage: quillmere " + c.args[0] + " "), std::string::npos) << o.err;
    }
}

// The window's options are checked before anything needs a display: an unknown one is a usage
// error, --version and --help answer at once, and a launch of the window without a display is a
// failed start (one line, status 101).
TEST(Cli, TheWindowsOptionsNeedNoDisplay) {
    // With these variables removed, nothing in the environment names a display, so any case that
    // tried to open the window would fail.
    const auto no_display =
        quillmere::testing::environment_without({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // a part of standard error
    };
    // "--version --bogus" exits 0 while "--start-minimised --bogus" exits 2: an answering option
    // ends parsing before a later unknown option is looked at.
    const Case cases[] = {
        {{"--bogus"},
         2,
         "",
         "quillmere: unknown option --bogus\nUsage: quillmere [--start-minimised]"},
        {{"-x"}, 2, "", "quillmere: unknown option -x\n"},
        {{"--start-minimised", "--bogus"}, 2, "", "unknown option --bogus"},
        {{"--start-minimised", "--version"}, 0, QUILLMERE_VERSION "\n", ""},
        {{"--version", "--bogus"}, 0, QUILLMERE_VERSION "\n", ""},
        {{"--start-minimised", "--help"}, 0, "", ""},
#if defined(QUILLMERE_EXE_HAS_WINDOW) && !defined(_WIN32)
        {{}, 101, "", "error while running quillmere: no display available"},
        {{"--start-minimised"}, 101, "", "error while running quillmere: no display available"},
#endif
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QUILLMERE_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome o = quillmere::testing::run_program(argv, std::nullopt, no_display);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, c.status) << shown << o.err;
        // The help text is long, so only its mention of the preview command is checked; the case's
        // empty `out` is not used for it.
        if (c.args.size() == 2 && c.args[1] == "--help") {
            EXPECT_NE(o.out.find("quillmere preview"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.out, c.out) << shown;
        }
        // An empty expected part always passes, since find of an empty string returns 0.
        EXPECT_NE(o.err.find(c.err), std::string::npos) << shown << o.err;
    }
}

// The options ("-x", "--xyz") and command words a text names, in order of first mention.
std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> found;
    // Group 2 is one or two hyphens, a lowercase letter, then letters and hyphens, taken only at
    // the start of the text or after whitespace, '[', '(' or ','; "[--json]" yields "--json",
    // while the hyphen in "re-run" follows a letter and is not taken.
    const std::regex option(R"((^|[\s\[(,])(--?[a-z][a-z-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        // The std::set holds each name once, sorted, so the two sets compare regardless of order
        // or repeats.
        found.insert((*it)[2]);
    }
    return found;
}

TEST(Cli, ManualPageAndHelpNameTheSameCommandsAndOptions) {
#ifdef _WIN32
    GTEST_SKIP() << "the manual page is written by a build-machine tool, not for Windows";
#endif
    const Outcome help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    std::string man = quillmere::testing::read_file(QUILLMERE_MAN_PAGE);
    // man(7) escapes: "\-" is a hyphen, "\&" nothing.
    man = std::regex_replace(man, std::regex(R"(\\-)"), "-");
    man = std::regex_replace(man, std::regex(R"(\\&)"), "");
    const auto help_options = options_in(help.out);
    // Equal sets: an option added to the help text must also appear in the manual page, and the
    // other way round.
    EXPECT_EQ(options_in(man), help_options);
    for (const std::string expected :
         {"--json", "-o", "--output", "--start-minimised", "--help", "--version"}) {
        EXPECT_TRUE(help_options.count(expected)) << expected;
    }
    for (const std::string command : {"collect", "preview", "convert"}) {
        EXPECT_NE(help.out.find("quillmere " + command + " "), std::string::npos) << command;
        EXPECT_NE(man.find(".B quillmere " + command + "\n"), std::string::npos) << command;
    }
    // rfind at position 0 is a starts-with test: the page must open with its section-1 title line.
    EXPECT_EQ(man.rfind(".TH QUILLMERE 1 ", 0), 0u);
    // Adjacent literals join with the version macro into one quoted string.
    EXPECT_NE(man.find("\"Quillmere " QUILLMERE_VERSION "\""), std::string::npos);
}

TEST(Cli, BashCompletionOffersCommandsOptionsAndFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "bash completion is not built for Windows";
#endif
    quillmere::testing::TempDir dir;
    // Empty files suffice; completion only looks at names, and the cases expect a.pdf and folders
    // but never b.txt.
    quillmere::testing::write_file(dir.path() / "a.pdf", "");
    quillmere::testing::write_file(dir.path() / "b.txt", "");
    fs::create_directories(dir.path() / "sub");
    // The real bash-completion library, then the script, asked as the shell asks on Tab.
    const std::string driver =
        "source /usr/share/bash-completion/bash_completion\n"
        "source \"$1\"\n"
        "COMP_LINE=$2; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<<\"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_quillmere\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
    struct Case {
        std::string line;
        std::string offered;
    };
    // For "quillmere " the line ends in a space, so the driver adds an empty word and completes
    // it: the three commands, the PDF and the folder.
    const Case cases[] = {
        {"quillmere ", "a.pdf collect convert preview sub "},
        {"quillmere con", "convert "},
        {"quillmere -", "--help --quit --start-minimised --version "},
        {"quillmere convert -",
         "--existing --json --layout --ocr --output --password-stdin --recursive --strict -o -r "},
        {"quillmere preview --", "--json --layout --ocr --password-stdin "},
        {"quillmere collect --", "--json --recursive "},
        {"quillmere convert -o ", "sub "},
        {"quillmere convert --existing ", "keep-both replace skip "},
        {"quillmere convert --existing k", "keep-both "},
        {"quillmere preview ", "a.pdf sub "},
    };
    for (const Case& c : cases) {
        // In bash -c the word after the script becomes $0, so the completion script is $1 and the
        // line is $2; running inside `dir` lets file completion see the files made above.
        const Outcome o = quillmere::testing::run_program(
            {"/bin/bash", "-c", driver, "bash", QUILLMERE_BASH_COMPLETION, c.line}, dir.path());
        EXPECT_EQ(o.status, 0) << c.line << o.err;
        // Every expected string ends in a space because tr turns every newline, including the
        // last, into a space.
        EXPECT_EQ(o.out, c.offered) << c.line;
    }
}

TEST(Cli, CollectRecursiveListsTheTreeAndTellsOfTheFoldersLeftOut) {
    quillmere::testing::TempDir dir;
    // Canonical, because the program prints canonical paths and the temporary folder's own path
    // may go through a link.
    const fs::path top = fs::canonical(dir.path());
    quillmere::testing::write_file(top / "a.pdf", "");
    quillmere::testing::write_file(top / "sub" / "b.pdf", "");
    // Never appears in any expected output: the ".git" folder is not searched.
    quillmere::testing::write_file(top / ".git" / "c.pdf", "");
    const bool links = quillmere::testing::can_make_symlinks();
    if (links) {
        // sub/loop points back to the top folder, forming a cycle that the recursive search has to
        // report and not follow.
        fs::create_directory_symlink(top, top / "sub" / "loop");
    }
    // The loop message is expected only from recursive runs, and only when the link could be made.
    const std::string told = links ? "quillmere: Skipped the folder " +
                                         (top / "sub" / "loop").string() + ": it leads back to " +
                                         top.string() + ", which holds it (a symbolic-link loop).\n"
                                   : "";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // Without -r only the top level is listed and nothing is reported; with -r both PDFs are
    // listed and the loop is reported on standard error.
    const Case cases[] = {
        {{"collect", top.string()}, (top / "a.pdf").string() + "\n", ""},
        {{"collect", "-r", top.string()},
         (top / "a.pdf").string() + "\n" + (top / "sub" / "b.pdf").string() + "\n",
         told},
        {{"collect", "--recursive", "--json", top.string()},
         json{{"ok", true},
              {"files", {(top / "a.pdf").string(), (top / "sub" / "b.pdf").string()}},
              {"subfolders", {"", "sub"}}}
             .dump(),
         told},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0) << c.args[1] << o.err;
        // A leading '{' marks the JSON case, whose output is parsed and compared as a value.
        if (c.out.front() == '{') {
            json answer = json::parse(o.out);
            // The "skipped" list depends on whether links exist, so it is removed; erasing a key
            // that is absent changes nothing.
            answer.erase("skipped");
            // nlohmann's default object keeps its keys sorted, so two equal values dump to the
            // same text.
            EXPECT_EQ(answer.dump(), c.out);
        } else {
            EXPECT_EQ(o.out, c.out) << c.args[1];
        }
        EXPECT_EQ(o.err, c.err) << c.args[1];
    }
    const Outcome preview = run({"preview", "-r", (top / "a.pdf").string()});
    // --recursive belongs to collect only; preview treats it as a usage error.
    EXPECT_EQ(preview.status, 2);
    EXPECT_TRUE(preview.err.starts_with("quillmere: preview takes no --recursive\n"))
        << preview.err;
}

TEST(Cli, CollectPrintsOnePathPerLineOrTheError) {
    const Outcome listed = run({"collect", kFixtures.string()});
    EXPECT_EQ(listed.status, 0);
    // The fixture folder holds other PDFs too, so only this one line is looked for, in its
    // canonical form.
    EXPECT_NE(listed.out.find(fs::canonical(kFixtures / "one-page.pdf").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(listed.err, "");

    const fs::path json_file = kFixtures / "expected.json";
    const Outcome refused = run({"collect", json_file.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // A failure is a bare sentence with no "quillmere:" prefix, unlike the warnings seen
    // elsewhere.
    EXPECT_EQ(refused.err, "Not a PDF: " + json_file.string() + "\n");

    const Outcome as_json = run({"collect", "--json", json_file.string()});
    EXPECT_EQ(as_json.status, 1);
    // With --json the failure keeps status 1 but moves to standard output as a JSON object.
    EXPECT_EQ(json::parse(as_json.out),
              (json{{"ok", false}, {"error", "Not a PDF: " + json_file.string()}}));
}

TEST(Cli, PreviewPrintsTheExtractedText) {
    const json expected = expected_texts();
    const Outcome o = run({"preview", (kFixtures / "one-page.pdf").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string text = expected.at("one-page.pdf").at("text").get<std::string>();
    // The program ends its text with a newline, so one is added when the fixture's text lacks it:
    // "Hello" becomes "Hello\n"; empty text stays empty.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    EXPECT_EQ(o.out, text);

    const Outcome as_json = run({"preview", "--json", (kFixtures / "ten-pages.pdf").string()});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    const json reply = json::parse(as_json.out);
    EXPECT_EQ(reply.at("ok"), true);
    EXPECT_EQ(reply.at("pages"), 10);
}

// --layout, before or after the PDF, gives the text as printed: the table's columns lined up.
// Without it the text is in reading order.
TEST(Cli, PreviewLayoutKeepsThePageLayout) {
    const json expected =
        json::parse(quillmere::testing::read_file(kFixtures / "expected-layout.json"));
    const std::string table = (kFixtures / "layout-table.pdf").string();
    const std::string as_printed = expected.at("layout-table.pdf").at("layout");
    // Checks the fixture itself: its layout text keeps the table's columns apart with runs of
    // spaces.
    EXPECT_NE(as_printed.find("Illinois/Indiana 980         1 015"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{{"preview", "--layout", table},
                                                                  {"preview", table, "--layout"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        // args[1] is "--layout" or the path, showing which order failed.
        EXPECT_EQ(o.out, as_printed) << args[1];
    }
    const Outcome plain = run({"preview", table});
    EXPECT_EQ(plain.out, expected.at("layout-table.pdf").at("readingOrder").get<std::string>());
    const Outcome as_json = run({"preview", "--json", "--layout", table});
    EXPECT_EQ(json::parse(as_json.out).at("text"), as_printed);
}

TEST(Cli, PreviewFailuresAreOneSentenceOnStandardError) {
    for (const char* name : {"password.pdf", "corrupt.pdf", "missing.pdf"}) {
        const Outcome o = run({"preview", (kFixtures / name).string()});
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.out, "") << name;
        ASSERT_FALSE(o.err.empty()) << name;
        // The only newline must be the last byte: for "x\n" find gives 1, which is size 2 minus 1.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << name << ": " << o.err;
    }
}

TEST(Cli, CollectGivesScriptsTheBytesAndTerminalsEscapedNames) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: no name holds stray bytes or a line break";
#else
    const quillmere::testing::TempDir scratch("cli-names");
    const std::string dir = scratch.path().string();
    // One name holds a byte that is not UTF-8, one begins with control bytes, one holds a line
    // break, and one is plain; each file holds just a PDF header line.
    for (const char* name : {"caf\xE9.pdf", "\x1B[2Jclear.pdf", "two\nlines.pdf", "plain.pdf"}) {
        std::ofstream(dir + "/" + name) << "%PDF-1.4\n";
    }

    // Piped: the file system's bytes, one path per line; a name holding a line break cannot be
    // one line, so it is left out, said so on standard error, and the status tells.
    const Outcome piped = run({"collect", dir});
    // Status 1 even though three paths are listed, because one name was left out.
    EXPECT_EQ(piped.status, 1);
    // Sorted by bytes: the escape byte 0x1B sorts before 'c', and 'c' before 'p'.
    EXPECT_EQ(piped.out,
              dir + "/\x1B[2Jclear.pdf\n" + dir + "/caf\xE9.pdf\n" + dir + "/plain.pdf\n");
    EXPECT_EQ(piped.err, "quillmere: left out " + dir +
                             "/two\\nlines.pdf: its name holds a line break, which one path per "
                             "line cannot show\n");

    // JSON: the page's answer, which cannot name a path that is not UTF-8 but for a person.
    const Outcome as_json = run({"collect", "--json", dir});
    // Here the name that is not UTF-8 is the one left out and shown escaped under "leftOut", while
    // the control bytes and the line break stay, since JSON strings can escape them.
    EXPECT_EQ(as_json.status, 1);
    EXPECT_EQ(
        json::parse(as_json.out),
        (json{{"ok", true},
              {"files", {dir + "/\x1B[2Jclear.pdf", dir + "/plain.pdf", dir + "/two\nlines.pdf"}},
              {"leftOut", {dir + "/caf\\xE9.pdf"}}}));
    EXPECT_EQ(as_json.err, "quillmere: left out " + dir +
                               "/caf\\xE9.pdf: its name is not UTF-8, which JSON text cannot "
                               "hold\n");

    // On a terminal every name is shown, its controls and stray bytes escaped.
    const Outcome shown = run_on_terminal({"collect", dir});
    // Status 0 here, because nothing is left out when every name can be shown escaped.
    EXPECT_EQ(shown.status, 0) << shown.out;
    // The terminal's output processing turns each "\n" into "\r\n".
    EXPECT_EQ(shown.out, dir + "/\\x1B[2Jclear.pdf\r\n" + dir + "/caf\\xE9.pdf\r\n" + dir +
                             "/plain.pdf\r\n" + dir + "/two\\nlines.pdf\r\n");

    // Errors name the input escaped too.
    std::ofstream(dir + "/\x1B]0;title\x07.txt") << "text";
    const Outcome refused = run({"collect", dir + "/\x1B]0;title\x07.txt"});
    EXPECT_EQ(refused.status, 1);
    // The error names the path with its escape and bell bytes written out as text.
    EXPECT_EQ(refused.err, "Not a PDF: " + dir + "/\\x1B]0;title\\x07.txt\n");
    std::ofstream(dir + "/caf\xE9.txt") << "text";
    const Outcome refused_json = run({"collect", "--json", dir + "/caf\xE9.txt"});
    EXPECT_EQ(refused_json.status, 1) << refused_json.err;
    EXPECT_EQ(json::parse(refused_json.out),
              (json{{"ok", false}, {"error", "Not a PDF: " + dir + "/caf\uFFFD.txt"}}));
#endif
}

TEST(Cli, NothingOnATerminalHoldsC1OrBidirectionalControls) {
#ifdef _WIN32
    GTEST_SKIP() << "a pseudo-terminal is a POSIX device";
#else
    const quillmere::testing::TempDir scratch("cli-names");
    const std::string dir = scratch.path().string();
    // A C1 control (CSI) and a right-to-left override, which would show "fdp.exe" as "exe.pdf".
    for (const char* name : {"csi\xC2\x9B"
                             "2J.pdf",
                             "invoice\xE2\x80\xAE"
                             "fdp.exe.pdf"}) {
        std::ofstream(dir + "/" + name) << "%PDF-1.4\n";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"collect", "--json", dir}, {"collect", dir}}) {
        const Outcome shown = run_on_terminal(args);
        EXPECT_EQ(shown.status, 0) << shown.out;
        // Neither the C1 control nor the override may reach the terminal as raw bytes, whether the
        // output is JSON or plain lines.
        EXPECT_EQ(shown.out.find("\xC2\x9B"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("\xE2\x80\xAE"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("\\u202E"), std::string::npos) << shown.out;
    }
    // The JSON a terminal gets is the same value as the one a script gets.
    const Outcome shown = run_on_terminal({"collect", "--json", dir});
    const Outcome piped = run({"collect", "--json", dir});
    // The terminal's JSON differs only in its escaping, so both parse to the same value.
    EXPECT_EQ(json::parse(shown.out), json::parse(piped.out));
    EXPECT_NE(piped.out.find("\xE2\x80\xAE"), std::string::npos)
        << "a script gets the text as it is";
#endif
}

TEST(Cli, PreviewReadsAPdfWhoseNameIsNotUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: there is no name that is not UTF-8";
#else
    const quillmere::testing::TempDir scratch("cli-names");
    const std::string dir = scratch.path().string();
    const std::string pdf = dir + "/caf\xE9.pdf";
    // Copies a real fixture under a name that is not UTF-8, so reading it has to work from the raw
    // bytes of the path.
    fs::copy_file(kFixtures / "one-page.pdf", pdf);
    std::string text = expected_texts().at("one-page.pdf").at("text").get<std::string>();
    if (!text.empty() && text.back() != '\n')
        text += '\n';

    const Outcome o = run({"preview", pdf});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, text);
    const Outcome as_json = run({"preview", "--json", pdf});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    EXPECT_EQ(json::parse(as_json.out).at("pages"), 1);

    // The host's message names the real file (escaped), not the link it was given.
    const Outcome missing = run({"preview", dir + "/\x1B[2Jgone\xE9.pdf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(dir + "/\\x1B[2Jgone\\xE9.pdf"), std::string::npos) << missing.err;
    // The message must not name any path holding "quillmere-links-", only the path that was given.
    EXPECT_EQ(missing.err.find("quillmere-links-"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\x1B'), std::string::npos) << missing.err;
#endif
}

}  // namespace
