#pragma once

namespace quillmere {

// Builds the application on the webview shell and runs it until the event loop ends. Returns the
// process exit status: the loop's exit code, or 101 after a failed start (one line on standard
// error).
int run(int argc, char** argv);

// `quillmere --quit`: asks the running Quillmere to quit. 0 when it was asked; 1 with one line on
// standard error when none runs or it could not be reached.
int quit_running_instance(const char* program);

}  // namespace quillmere
