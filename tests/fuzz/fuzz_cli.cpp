// The command line: the input, cut at line breaks, is the argument vector after the program's
// name. It goes through the checks that pick the command-line mode and through the argument
// parsers of the commands, which only read their arguments: no command runs.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/convert.h"
#include "fuzz_check.h"

namespace cli = quillmere::cli;

namespace {

// Exact match against each argument, so the checks below can prove that every flag or operand a
// parser reports was really in the input.
bool contains(std::span<char* const> args, std::string_view value) {
    return std::any_of(args.begin(), args.end(),
                       [&](const char* arg) { return std::string_view(arg) == value; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quillmere::fuzz::as_text(data, size);
    std::vector<std::string> pieces{"quillmere"};
    // The loop runs while start equals the size too, so a trailing newline or an empty input still
    // yields a last empty piece. An empty input gives {"quillmere", ""}, so argc is at least 2,
    // which the span below needs.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // These pointers point into the strings in pieces, so pieces must not grow or shrink after
    // this point.
    std::vector<char*> argv;
    for (std::string& piece : pieces) {
        argv.push_back(piece.data());
    }
    const int argc = static_cast<int>(argv.size());
    // The argument vector is closed with a null pointer after the argc entries.
    argv.push_back(nullptr);

    (void)cli::is_cli_invocation(argc, argv.data());
    // The span skips the program name and the first piece, and the parsers read what follows.
    const std::span<char* const> args(argv.data() + 2, static_cast<std::size_t>(argc - 2));

    cli::Arguments arguments;
    std::string unknown;
    if (cli::parse_arguments(args, arguments, unknown)) {
        FUZZ_CHECK(arguments.operands.size() <= args.size());
        FUZZ_CHECK(!arguments.json || contains(args, "--json"));
        FUZZ_CHECK(!arguments.layout || contains(args, "--layout"));
        for (const std::string& operand : arguments.operands) {
            FUZZ_CHECK(contains(args, operand));
        }
    } else {
        // A failed parse names the rejected argument, and that argument must be a dash option from
        // the input.
        FUZZ_CHECK(contains(args, unknown) && unknown.starts_with("-"));
    }

    cli::ConvertArguments convert;
    if (const auto problem = cli::parse_convert_arguments(args, convert); !problem) {
        FUZZ_CHECK(!convert.paths.empty());
        FUZZ_CHECK(!convert.json || contains(args, "--json"));
        FUZZ_CHECK(!convert.layout || contains(args, "--layout"));
        // An output folder may only be set when -o or --output is present.
        FUZZ_CHECK(!convert.out_dir || contains(args, "-o") || contains(args, "--output"));
        for (const std::string& path : convert.paths) {
            FUZZ_CHECK(contains(args, path));
        }
    } else {
        // The convert parser's failure always carries a non-empty message.
        FUZZ_CHECK(!problem->empty());
    }
    return 0;
}
