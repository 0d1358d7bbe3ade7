/*
 * Renders the program's help in four forms from the same constant tables of usages, options and
 * notes: the --help text, the usage lines of a usage error, a man(7) page and a bash completion
 * script. Each renderer walks the tables in their order, so an entry added there shows up in every
 * form at once. The plain text puts summaries at column 35 within a width of 96 through wrapped.
 * The man page passes every table text through roff. The completion script derives each command's
 * options, and the options that take a folder, from the option table.
 */
#include "cli/help.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace quillmere::cli {
namespace {

// One way of running the program: its synopsis after "quillmere" and what it does.
struct Usage {
    std::string_view command;  // the command word, empty for the window
    std::string_view operands;
    std::string_view summary;
};

// One option: the commands that take it (empty: the window), its spellings and its argument.
struct Option {
    std::string_view commands;  // space-separated command words; "" for the window
    std::string_view names;     // e.g. "-o, --output"
    std::string_view argument;  // e.g. "DIR", or empty
    std::string_view summary;
};

constexpr std::string_view kIntro = "Quillmere turns PDF files into plain-text files.";

// An entry whose command starts with '-' (--quit, --help, --version) is an action spelled as an
// option: usage_lines leaves it out of the full list, and bash_completion offers it among the
// top-level options rather than as a command word.
constexpr Usage kUsages[] = {
    {"", "[--start-minimised] [PATH...]",
     "start the window (lives in the tray); PDFs and folders named go to its queue, also when it "
     "runs already"},
    {"collect", "[-r] [--json] PATH", "list the PDFs of a folder (or one PDF), one per line"},
    {"preview", "[--json] [--ocr] [--layout] [--password-stdin] PDF",
     "print the text extracted from a PDF"},
    {"convert",
     "[-o DIR] [-r] [--existing replace|keep-both|skip] [--json] [--ocr] [--layout] "
     "[--password-stdin] [--strict] PATH...",
     "convert PDFs, and the PDFs of folders, into text files in DIR (default: the folder used "
     "last, at first ~/Documents/Quillmere); DIR is remembered"},
    {"--quit", "", "end the running Quillmere (its window and tray icon)"},
    {"--help", "", "show this help"},
    {"--version", "", "print the version"},
};

// bash_completion matches the words of `commands` whole, by padding them with spaces, so a command
// name inside another is not mistaken for it; an `argument` of exactly "DIR" makes the option
// complete folders.
constexpr Option kOptions[] = {
    {"", "--start-minimised", "", "start with the window hidden, in the tray only"},
    {"collect preview convert", "--json", "", "print the command's JSON answer unchanged"},
    {"convert", "-o, --output", "DIR", "write the text files into DIR and remember it"},
    {"collect convert", "-r, --recursive", "",
     "take the PDFs of the folders below each folder too (hidden folders, link loops and folders "
     "that cannot be read are left out, the last two with a message); convert writes their text "
     "files into the same subfolders of DIR"},
    {"convert", "--existing", "MODE",
     "what to do when a text file is already there: replace it, keep-both (write a numbered name "
     "beside it) or skip the PDF (default: the setting \"When a text file already exists\", at "
     "first replace)"},
    {"preview convert", "--ocr", "",
     "recognise the text of pages that are pictures with Tesseract, in the languages of the "
     "ocrLanguages setting (the setting \"Recognise text in scanned pages\" does the same for "
     "convert)"},
    {"preview convert", "--layout", "",
     "keep the page layout: each line where it stands on the page, the columns of a table lined "
     "up with spaces (default: reading order; the setting \"Keep the page layout\" does the same "
     "for convert)"},
    {"preview convert", "--password-stdin", "",
     "read one line of standard input: the password tried on every PDF locked by one"},
    {"convert", "--strict", "",
     "fail (status 1) when a PDF is converted with warnings (pages that could not be read, a "
     "damaged file rebuilt)"},
};

// Paragraphs shown after the options: wrapped to the full width with no indent in the help text,
// and one .PP each in the man page.
constexpr std::string_view kNotes[] = {
    "convert reports each PDF on standard error (a progress bar on a terminal). Ctrl-C stops "
    "after the current PDF, a second Ctrl-C at once.",
    "Exit status: 0 on success, 1 when the command failed (for convert: when any PDF failed or "
    "was cancelled, or with --strict had warnings; a PDF skipped because its text file is there "
    "is no failure), 2 for a usage error.",
};

// `text` broken into lines of at most `width` characters, every line but the first indented by
// `indent` spaces (the first continues where the caller stands).
std::string wrapped(std::string_view text, std::size_t first_width, std::size_t width,
                    std::size_t indent) {
    std::string out;
    std::size_t line = 0;
    std::size_t limit = first_width;
    // Greedy, word by word on single spaces: a word joins the current line if the line, a space
    // and the word fit `limit`; otherwise a new indented line starts. The first word of a line is
    // always placed, so a word longer than the limit overruns rather than being cut. Example: "aa
    // bbb cc" with first_width 6, width 10, indent 4 gives "aa bbb" (exactly 6), then 6 + 1 + 2 =
    // 9 > 6 starts "\n    cc".
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (line > 0 && line + 1 + word.size() > limit) {
            out += '\n' + std::string(indent, ' ');
            line = 0;
            // Past the first line, the room is what the indent leaves of the full width; the first
            // line's room is given separately because the caller has already written text before
            // it.
            limit = width - indent;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

std::string synopsis(const Usage& u) {
    std::string s = "quillmere";
    if (!u.command.empty()) {
        s += " " + std::string(u.command);
    }
    if (!u.operands.empty()) {
        s += " " + std::string(u.operands);
    }
    return s;
}

std::string option_label(const Option& o) {
    std::string s(o.names);
    if (!o.argument.empty()) {
        s += " " + std::string(o.argument);
    }
    return s;
}

// "collect, preview, convert", or "the window".
std::string where(const Option& o) {
    if (o.commands.empty()) {
        return "the window";
    }
    std::string out;
    // Each space becomes ", ": "collect preview convert" gives "collect, preview, convert".
    for (char c : o.commands) {
        out += c == ' ' ? std::string(", ") : std::string(1, c);
    }
    return out;
}

// man(7) text: a leading "." or "'" would start a request, and "\" and "-" need escapes.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // "\&" is a zero-width escape that keeps the first character from being read as a control
    // character. Only the start of the fragment is checked, because man_page puts each fragment
    // either at the start of a line or after other text.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

}  // namespace

std::string help_text() {
    constexpr std::size_t kColumn = 35;
    constexpr std::size_t kWidth = 96;
    std::string out = std::string(kIntro) + "\n\nUsage:\n";
    for (const Usage& u : kUsages) {
        const std::string head = "  " + synopsis(u);
        // A synopsis of 35 characters or more takes a line of its own, and its summary starts at
        // column 35 on the next line. The +1 keeps at least one space between a shorter head and
        // its summary; a head of 34 characters gets exactly one.
        if (head.size() + 1 > kColumn) {
            out += head + "\n" + std::string(kColumn, ' ');
        } else {
            out += head + std::string(kColumn - head.size(), ' ');
        }
        // The first and later lines both get 96 − 35 = 61 characters, the later ones indented to
        // column 35.
        out += wrapped(u.summary, kWidth - kColumn, kWidth, kColumn) + "\n";
    }
    out += "\nOptions:\n";
    for (const Option& o : kOptions) {
        const std::string head = "  " + option_label(o);
        // An option label never takes a line of its own: one of 35 characters or more is followed
        // by a single space, and its summary's first line is still wrapped to 61 characters.
        out += head + std::string(head.size() < kColumn ? kColumn - head.size() : 1, ' ');
        const std::string text = std::string(o.summary) + " (" + where(o) + ")";
        out += wrapped(text, kWidth - kColumn, kWidth, kColumn) + "\n";
    }
    out += "\n";
    for (std::string_view note : kNotes) {
        out += wrapped(note, kWidth, kWidth, 0) + "\n";
    }
    return out;
}

std::string usage_lines(std::string_view command) {
    // A command found in the table, "" for the window included, gives only its own synopsis. Any
    // other word gives the synopses of the window, collect, preview and convert, leaving out the
    // entries spelled with a dash.
    const bool known = std::any_of(std::begin(kUsages), std::end(kUsages),
                                   [&](const Usage& u) { return u.command == command; });
    std::string out;
    for (const Usage& u : kUsages) {
        if (known ? u.command == command : !u.command.starts_with('-')) {
            // Continuation lines are indented seven spaces, the width of "Usage: ", so the
            // synopses line up under one another.
            out += (out.empty() ? "Usage: " : "       ") + synopsis(u) + "\n";
        }
    }
    return out;
}

std::string man_page(const std::string& version) {
    // The .TH fields are the name, section 1, an empty date, the source "Quillmere <version>" and
    // the manual title; the version is passed through roff because it comes from the caller.
    std::string out = ".TH QUILLMERE 1 \"\" \"Quillmere " + roff(version) +
                      "\" \"User Commands\"\n"
                      ".SH NAME\nquillmere \\- turn PDF files into plain\\-text files\n"
                      ".SH SYNOPSIS\n";
    // For each usage, the command word is in bold and the operands follow on the next input line
    // in roman type; .br breaks the line before the next usage.
    for (const Usage& u : kUsages) {
        out += ".B quillmere";
        if (!u.command.empty()) {
            out += " " + roff(u.command);
        }
        out += "\n";
        if (!u.operands.empty()) {
            out += roff(u.operands) + "\n";
        }
        out += ".br\n";
    }
    out += ".SH DESCRIPTION\n" + roff(kIntro) + "\n";
    out += ".SH COMMANDS\n";
    for (const Usage& u : kUsages) {
        out += ".TP\n.B " + roff(synopsis(u)) + "\n" + roff(u.summary) + "\n";
    }
    out += ".SH OPTIONS\n";
    for (const Option& o : kOptions) {
        out += ".TP\n.B " + roff(option_label(o)) + "\n" + roff(o.summary) + " (" + roff(where(o)) +
               ")\n";
    }
    out += ".SH NOTES\n";
    for (std::string_view note : kNotes) {
        out += ".PP\n" + roff(note) + "\n";
    }
    return out;
}

std::string bash_completion() {
    // Per command word, its options; "" is the window.
    auto options_of = [](std::string_view command) {
        std::string names;
        for (const Option& o : kOptions) {
            const std::string list = " " + std::string(o.commands) + " ";
            const bool applies =
                command.empty() ? o.commands.empty()
                                : list.find(" " + std::string(command) + " ") != std::string::npos;
            if (!applies) {
                continue;
            }
            std::string_view rest = o.names;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(", ");
                names += (names.empty() ? "" : " ") + std::string(rest.substr(0, comma));
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
            }
        }
        return names;
    };
    // The generated function takes the first word after the program that does not start with '-'
    // as the command, and then picks that command's options.
    std::string out =
        "# bash completion for quillmere: commands, their options, PDFs and folders.\n"
        "_quillmere() {\n"
        "    local cur prev words cword\n"
        "    _init_completion || return\n"
        "    local command=\"\" i\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case \"${words[i]}\" in\n"
        "            -*) ;;\n"
        "            *) command=\"${words[i]}\"; break ;;\n"
        "        esac\n"
        "    done\n"
        "    local options\n"
        "    case \"$command\" in\n";
    // Each command word gets its own case arm; the window and the dash-spelled entries fall to the
    // default arm below.
    for (const Usage& u : kUsages) {
        if (u.command.empty() || u.command.front() == '-') {
            continue;
        }
        out += "        " + std::string(u.command) + ") options=\"" + options_of(u.command) +
               "\" ;;\n";
    }
    // With no command word, the options are the window's plus --quit, --help and --version, the
    // entries spelled with a dash.
    std::string top = options_of("");
    for (const Usage& u : kUsages) {
        if (!u.command.empty() && u.command.front() == '-') {
            top += " " + std::string(u.command);
        }
    }
    out += "        *) options=\"" + top + "\" ;;\n    esac\n";
    // Options that take a folder.
    std::string folder_options;
    // Every spelling of each DIR option is joined by '|' into one case pattern, such as
    // "-o|--output"; after such an option, _filedir -d offers folders only.
    for (const Option& o : kOptions) {
        if (o.argument != "DIR") {
            continue;
        }
        std::string_view rest = o.names;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(", ");
            folder_options +=
                (folder_options.empty() ? "" : "|") + std::string(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        }
    }
    // The modes of --existing are listed here by hand rather than taken from the tables.
    out += "    case \"$prev\" in\n        " + folder_options +
           ") _filedir -d; return ;;\n"
           "        --existing) COMPREPLY=($(compgen -W \"replace keep-both skip\" -- \"$cur\")); "
           "return ;;\n    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"";
    // Before any command word, the command words are offered for the current word. The script then
    // still runs _filedir with the pdf/PDF pattern for PDFs and folders, which both the window and
    // the commands take.
    std::string words;
    for (const Usage& u : kUsages) {
        if (!u.command.empty() && u.command.front() != '-') {
            words += (words.empty() ? "" : " ") + std::string(u.command);
        }
    }
    out += words +
           "\" -- \"$cur\"))\n"
           "    fi\n"
           "    _filedir '@(pdf|PDF)'\n"
           "} &&\n"
           "    complete -F _quillmere quillmere\n";
    return out;
}

}  // namespace quillmere::cli
