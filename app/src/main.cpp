// Quillmere entry: the command-line mode when a subcommand is given, the window otherwise.
#include "cli/cli.h"

int main(int argc, char** argv) {
    if (quillmere::cli::is_cli_invocation(argc, argv)) {
        return quillmere::cli::run_cli(argc, argv);
    }
    // The window arrives with the shell; until then the command line explains itself.
    return quillmere::cli::run_cli(argc, argv);
}
