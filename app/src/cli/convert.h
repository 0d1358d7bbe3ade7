#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/batch.h"

namespace quillmere::cli {

// The arguments of `convert`.
struct ConvertArguments {
    std::optional<std::string> out_dir;
    bool json = false;
    bool ocr = false;     // --ocr: recognise the text of scanned pages, whatever the setting says
    bool layout = false;  // --layout: the text laid out as printed, whatever the setting says
    bool password_stdin = false;  // --password-stdin: one password for every locked PDF
    bool recursive = false;       // -r: the folders below each folder too, mirrored in the output
    std::optional<ExistingOutputs> existing;  // --existing; none: the setting decides
    bool strict = false;  // --strict: a PDF converted with warnings fails the run
    std::vector<std::string> paths;
};

// Reads `[-o DIR] [-r] [--existing MODE] [--json] [--ocr] [--layout] [--password-stdin]
// [--strict] PATH...` (the arguments after "convert");
// "--" ends the options. Returns the usage error, if any. Only reads its arguments.
std::optional<std::string> parse_convert_arguments(std::span<char* const> args,
                                                   ConvertArguments& out);

// `quillmere convert [-o DIR] [--json] PATH...`: converts the PDFs given as files, and those of
// the folders given, with the window's batch and settings file. One line per file on standard
// error (a progress bar when that is a terminal), and a line per warning of a PDF converted with
// warnings; with --json the batch answer on standard output. Such a PDF counts as converted,
// unless --strict is given. A first SIGINT stops the batch after the current file, a second one at
// once. `args` are the arguments after "convert". Returns the exit status.
int run_convert(std::span<char* const> args);

}  // namespace quillmere::cli
