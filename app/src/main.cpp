// Quillmere entry: the command-line mode when a subcommand is given, the window otherwise.
#include <iostream>
#include <string_view>

#include "cli/cli.h"
#include "vessa/console.h"
#include "vessa/display.h"

#ifdef QUILLMERE_HAVE_WINDOW
#include "app/run.h"
#include "vessa_tray_base/window.h"
#endif

int main(int argc, char** argv) {
    if (quillmere::cli::is_cli_invocation(argc, argv)) {
        // The Windows program has no console of its own (a start from Explorer or at login shows
        // none): the command line borrows the one it was started from.
        vessa::attach_parent_console();
        return quillmere::cli::run_cli(argc, argv);
    }
    // --version, --help and options the window does not know need no display.
    if (const auto answered = quillmere::cli::answer_window_arguments(argc, argv)) {
        return *answered;
    }
#ifdef QUILLMERE_HAVE_WINDOW
    // Ends the running instance; needs no display of its own.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == vessa::tray_base::kQuitArg) {
            return quillmere::quit_running_instance(argv[0]);
        }
    }
    if (const auto missing = vessa::missing_display()) {
        return quillmere::cli::no_window_possible(*missing);
    }
    return quillmere::run(argc, argv);
#else
    // A build configured without Qt (QUILLMERE_BUILD_GUI=OFF) has only the command line.
    std::cerr << "quillmere: this build has no window; try 'quillmere --help'\n";
    return quillmere::cli::kUsage;
#endif
}
