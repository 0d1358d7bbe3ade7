#pragma once

#include <span>

namespace quillmere::cli {

// `quillmere convert [-o DIR] [--json] PATH...`: converts the PDFs given as files, and those of
// the folders given, with the window's batch and settings file. One line per file on standard
// error (a progress bar when that is a terminal); with --json the batch answer on standard
// output. A first SIGINT stops the batch after the current file, a second one at once.
// `args` are the arguments after "convert". Returns the exit status.
int run_convert(std::span<char* const> args);

}  // namespace quillmere::cli
