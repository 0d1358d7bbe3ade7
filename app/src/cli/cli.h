#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::cli {

// Exit statuses of the command-line mode.
enum ExitStatus : int {
    kSuccess = 0,        // every requested item succeeded
    kFailure = 1,        // the command ran and reported an error
    kUsage = 2,          // the command line could not be understood
    kFailedStart = 101,  // the window could not start
};

// The arguments of `collect` and `preview` after the command's name.
struct Arguments {
    bool json = false;
    bool ocr = false;             // --ocr: recognise the text of scanned pages (preview only)
    bool layout = false;          // --layout: the text laid out as printed (preview only)
    bool password_stdin = false;  // --password-stdin (preview only)
    bool recursive = false;       // -r, --recursive: the folders below too (collect only)
    std::vector<std::string> operands;
};

// Splits flags from operands; "--" ends the flags. False, with `unknown` set to the flag, when a
// flag is not known (a usage error). Only reads its arguments.
bool parse_arguments(std::span<char* const> args, Arguments& out, std::string& unknown);

// True when the arguments ask for the command-line mode (a subcommand, --help or --version)
// rather than the window, or cannot be understood at all: a first word that is neither a
// command, an option ("-…") nor an existing file or folder. The window takes options and the
// files and folders to queue.
bool is_cli_invocation(int argc, char** argv);

// Prints "quillmere: <message>", the usage of `command` ("" for the window; one that is not a
// command gives every usage) and a pointer to --help on standard error; returns kUsage.
int usage_error(std::string_view message, std::string_view command);

// The arguments of a launch of the window (no command), checked before anything graphical
// starts: --version and --help are answered here, wherever they stand among the options, and an
// option the window does not know is a usage error. Returns the exit status when the launch ends
// here, nothing when the window is to start.
std::optional<int> answer_window_arguments(int argc, char** argv);

// For a launch of the window where no window can be shown: a failed start, one line with the
// reason on standard error. Returns 101.
int no_window_possible(std::string_view reason);

// Prints JSON on standard output, one line; on a terminal with its controls escaped.
void print_json(const nlohmann::json& answer);

// For a host reply or a "done" event with pages that are pictures and whose text was not
// recognised: "2 of 2 pages have no text — scanned? (--ocr recognises the text of such pages)";
// nothing otherwise.
std::optional<std::string> no_text_hint(const nlohmann::json& reply);

// The reasons of a host reply's or a "done" event's `warnings` (a page that could not be read, a
// damaged file rebuilt), with control characters escaped; empty when it has none.
std::vector<std::string> warning_texts(const nlohmann::json& reply);

// Runs the command-line mode; needs no display. Standard output carries only the result;
// errors go to standard error.
int run_cli(int argc, char** argv);

}  // namespace quillmere::cli
