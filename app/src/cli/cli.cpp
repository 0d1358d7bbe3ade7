#include "cli/cli.h"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_runtime.h"
#include "cli/convert.h"
#include "cli/help.h"
#include "cli/password_input.h"
#include "commands/app_settings.h"
#include "commands/ocr_settings.h"
#include "commands/pdf_commands.h"
#include "host/pdf_host.h"
#include "util/text.h"
#include "vessa/console.h"
#include "vessa/path_text.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace quillmere::cli {
namespace {

using nlohmann::json;

}  // namespace

bool parse_arguments(std::span<char* const> args, Arguments& out, std::string& unknown) {
    bool flags_done = false;
    for (const char* raw : args) {
        const std::string_view arg = raw;
        if (!flags_done && arg == "--") {
            flags_done = true;
        } else if (!flags_done && arg == "--json") {
            out.json = true;
        } else if (!flags_done && arg == "--ocr") {
            out.ocr = true;
        } else if (!flags_done && arg == "--layout") {
            out.layout = true;
        } else if (!flags_done && arg == "--password-stdin") {
            out.password_stdin = true;
        } else if (!flags_done && (arg == "-r" || arg == "--recursive")) {
            out.recursive = true;
        } else if (!flags_done && arg.size() > 1 && arg.front() == '-') {
            unknown = arg;
            return false;
        } else {
            out.operands.emplace_back(arg);
        }
    }
    return true;
}

void print_json(const json& answer) {
    // Paths the host was given through links come back as the file system's bytes.
    const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    // A terminal gets the same JSON with its controls escaped: a name cannot drive it.
    std::cout << (vessa::is_terminal(vessa::StandardStream::output) ? escape_json_controls(text)
                                                                    : text)
              << '\n';
}

namespace {

// Prints a command's answer: the JSON unchanged with --json, else `print_ok` for a success and
// the error sentence on standard error for a failure.
template <class PrintOk>
int report(const json& answer, bool as_json, PrintOk print_ok) {
    const bool ok = answer.is_object() && answer.value("ok", false) == true;
    if (as_json) {
        print_json(answer);
        return ok ? kSuccess : kFailure;
    }
    if (!ok) {
        const auto error = answer.is_object() ? answer.find("error") : answer.end();
        std::cerr << escape_controls(error != answer.end() && error->is_string()
                                         ? error->get<std::string>()
                                         : std::string("The PDF host gave no usable answer."))
                  << '\n';
        return kFailure;
    }
    print_ok(answer);
    return kSuccess;
}

// Standard output goes to a terminal, where names are shown with their controls escaped;
// otherwise it carries the bytes as they are, for scripts.
bool output_is_terminal() {
    return vessa::is_terminal(vessa::StandardStream::output);
}

void left_out(const std::string& path, std::string_view why) {
    std::cerr << "quillmere: left out " << escape_controls(path) << ": " << why << '\n';
}

// Plain output: one path per line, the file system's own bytes. A path holding a line break
// cannot be one line: on a terminal it is shown escaped; otherwise it is left out (named on
// standard error, status 1) rather than split into two paths that name nothing.
int collect(const Arguments& args) {
    if (args.operands.size() != 1) {
        return usage_error("collect takes exactly one PATH", "collect");
    }
    if (args.ocr) {
        return usage_error("unknown option --ocr for collect", "collect");
    }
    if (args.layout) {
        return usage_error("unknown option --layout for collect", "collect");
    }
    if (args.password_stdin) {
        return usage_error("collect takes no --password-stdin", "collect");
    }
    if (args.json) {
        // The page's answer; JSON text cannot name a path that is not UTF-8.
        const CollectedText collected = collect_as_text(args.operands[0], args.recursive);
        const int status = report(collected.answer, true, [](const json&) {});
        if (const auto skipped = collected.answer.find("skipped");
            skipped != collected.answer.end()) {
            for (const json& sentence : *skipped) {
                std::cerr << "quillmere: " << sentence.get<std::string>() << '\n';
            }
        }
        for (const std::string& path : collected.left_out) {
            left_out(path, "its name is not UTF-8, which JSON text cannot hold");
        }
        return collected.left_out.empty() ? status : kFailure;
    }
    auto found = find_pdfs_in_tree(args.operands[0], args.recursive);
    if (!found) {
        std::cerr << escape_controls(found.error()) << '\n';
        return kFailure;
    }
    // Folders left out are told, and are no failure: what could be listed is listed.
    for (const std::string& sentence : found.value().skipped) {
        std::cerr << "quillmere: " << escape_controls(sentence) << '\n';
    }
    std::vector<std::string> files;
    for (const FoundPdf& pdf : found.value().files) {
        files.push_back(pdf.path);
    }
    const bool terminal = output_is_terminal();
    bool complete = true;
    for (const std::string& file : files) {
        if (terminal) {
            std::cout << escape_controls(file) << '\n';
        } else if (file.find('\n') == std::string::npos) {
            std::cout << file << '\n';
        } else {
            left_out(file, "its name holds a line break, which one path per line cannot show");
            complete = false;
        }
    }
    return complete ? kSuccess : kFailure;
}

// The "ocrLanguages" setting of the settings file the window uses.
Result<std::string> preview_ocr_languages() {
    namespace tb = vessa::tray_base;
    auto settings = tb::create_tray_base_state(quillmere_tray_base_config(),
                                               tb::user_config_folder(), quillmere_identifier());
    if (!settings) {
        return Err{settings.error()};
    }
    for (const std::string& notice : tb::take_settings_notices(*settings.value())) {
        std::cerr << "quillmere: " << escape_controls(notice) << '\n';
    }
    return saved_ocr_languages_setting(*settings.value());
}

int preview(const Arguments& args) {
    if (args.operands.size() != 1) {
        return usage_error("preview takes exactly one PDF", "preview");
    }
    if (args.recursive) {
        return usage_error("preview takes no --recursive", "preview");
    }
    std::optional<SecretString> password;
    if (args.password_stdin) {
        auto read = read_password_line(STDIN_FILENO);
        if (!read) {
            std::cerr << read.error() << '\n';
            return kFailure;
        }
        password = std::move(read).value();
    }
    AppRuntime runtime = AppRuntime::create();
    {
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.set_root(host_root_search(application_resource_dir()));
    }
    std::optional<std::string> languages;
    if (args.ocr) {
        auto settings = preview_ocr_languages();
        if (!settings) {
            std::cerr << "quillmere: cannot use the settings file: " << settings.error() << '\n';
            return kFailure;
        }
        languages = settings.value();
    }
    // The host runs in its own folder, so it gets an absolute path.
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(vessa::path_from_utf8(args.operands[0]), ec);
    const json answer = pdf_preview(runtime, ec ? args.operands[0] : vessa::path_to_utf8(absolute),
                                    languages, password ? &*password : nullptr, args.layout);
    password.reset();
    {
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.stop();
    }
    if (!args.json) {
        // Pages that are pictures of text: the same hint as convert gives, on standard error.
        std::vector<std::string> notes = warning_texts(answer);
        if (auto hint = no_text_hint(answer)) {
            notes.push_back(*hint);
        }
        for (const std::string& note : notes) {
            std::cerr << "quillmere: "
                      << escape_controls(std::string(vessa::path_file_name(args.operands[0])))
                      << ": " << note << '\n';
        }
    }
    return report(answer, args.json, [](const json& reply) {
        const auto text = reply.find("text");
        if (text != reply.end() && text->is_string()) {
            // Text from a PDF may hold control characters too; a terminal gets them escaped.
            const std::string& value = text->get_ref<const std::string&>();
            std::cout << (output_is_terminal() ? escape_controls(value, LineBreaks::Keep) : value);
            if (!value.empty() && value.back() != '\n') {
                std::cout << '\n';
            }
        }
    });
}

}  // namespace

int usage_error(std::string_view message, std::string_view command) {
    std::cerr << "quillmere: " << escape_controls(message) << '\n'
              << usage_lines(command) << "Try 'quillmere --help'.\n";
    return kUsage;
}

std::optional<int> answer_window_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--version") {
            std::cout << QUILLMERE_VERSION << '\n';
            return kSuccess;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << help_text();
            return kSuccess;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg.size() > 1 && arg.front() == '-' && arg != vessa::tray_base::kStartMinimisedArg &&
            arg != vessa::tray_base::kQuitArg) {
            return usage_error("unknown option " + std::string(arg), "");
        }
    }
    return std::nullopt;
}

int no_window_possible(std::string_view reason) {
    // A failed start: one line on standard error and status 101, as for every other start-up
    // failure of the window.
    std::cerr << "error while running quillmere: " << reason << "\n";
    return kFailedStart;
}

bool is_cli_invocation(int argc, char** argv) {
    if (argc < 2) {
        return false;
    }
    const std::string_view first = argv[1];
    if (first == "collect" || first == "preview" || first == "convert" || first == "help" ||
        first == "--help" || first == "-h" || first == "--version") {
        return true;
    }
    if (!first.empty() && first.front() == '-') {
        return false;  // an option of the window
    }
    // A file or folder to open in the window, also one that is gone (a file manager's stale
    // item, "gone.pdf"): the window says so, where standard error would be seen by nobody. A
    // word that is no path at all is a mistyped command.
    if (first.empty()) {
        return true;
    }
    if (first.find_first_of("./") != std::string_view::npos) {
        return false;
    }
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::path(first), ec);
}

int run_cli(int argc, char** argv) {
    const std::span<char*> all(argv, static_cast<std::size_t>(argc));
    const std::string_view command = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << help_text();
        return kSuccess;
    }
    if (command == "--version") {
        std::cout << QUILLMERE_VERSION << '\n';
        return kSuccess;
    }
    if (command == "convert") {
        return run_convert(all.subspan(2));
    }
    Arguments args;
    std::string unknown;
    if (!parse_arguments(all.subspan(2), args, unknown)) {
        return usage_error("unknown option " + unknown, command);
    }
    if (command == "collect") {
        return collect(args);
    }
    if (command == "preview") {
        return preview(args);
    }
    return usage_error("unknown command or file: " + std::string(command), command);
}

}  // namespace quillmere::cli
