#pragma once

#include <string>
#include <string_view>

namespace quillmere::cli {

// The command line's description, kept in one table that every form is written from, so that
// they never disagree: the text of `quillmere --help`, the manual page quillmere(1) and the bash
// completion script. The last two are written at build time by the help generator (tools/).

// What `quillmere --help` prints.
std::string help_text();

// The synopsis lines for `command` ("" for the window; one that is not a command: all of them),
// "Usage: quillmere convert [-o DIR] …", one per line, each ending in a line break.
std::string usage_lines(std::string_view command);

// The manual page in man(7) markup, for `version`.
std::string man_page(const std::string& version);

// A bash completion script for `quillmere`: commands, options and files.
std::string bash_completion();

}  // namespace quillmere::cli
