// Writes the manual page or the bash completion script of quillmere from the command line's
// help table, so that they say what `quillmere --help` says.
//   quillmere-help-gen man VERSION OUT      quillmere.1
//   quillmere-help-gen bash-completion OUT  the completion script
#include <fstream>
#include <iostream>
#include <string>

#include "cli/help.h"

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    std::string text;
    std::string out;
    if (kind == "man" && argc == 4) {
        text = quillmere::cli::man_page(argv[2]);
        out = argv[3];
    } else if (kind == "bash-completion" && argc == 3) {
        text = quillmere::cli::bash_completion();
        out = argv[2];
    } else {
        std::cerr << "usage: quillmere-help-gen man VERSION OUT | bash-completion OUT\n";
        return 2;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "quillmere-help-gen: could not write " << out << "\n";
        return 1;
    }
    return 0;
}
