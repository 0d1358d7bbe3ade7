#pragma once

namespace quillmere {

// Builds the application on the webview shell and runs it until the event loop ends. Returns the
// process exit status: the loop's exit code, or 101 after a failed start (one line on standard
// error).
int run(int argc, char** argv);

}  // namespace quillmere
