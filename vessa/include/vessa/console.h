#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace vessa {

// For a program without a console of its own (a Windows GUI program started from cmd.exe or
// PowerShell): takes the console of the process that started it, if it has one, for the
// standard streams the program was not given otherwise (streams redirected to files or pipes
// stay as they are), so that output, Ctrl-C and the exit status work as for a console program.
// Does nothing on POSIX and when there is no such console.
void attach_parent_console();

// The program's standard streams as a console or terminal sees them.
enum class StandardStream { output, error };

// True when the stream is a terminal (a console on Windows).
bool is_terminal(StandardStream stream);

// The terminal's width in columns, or 80 when it is not known.
int terminal_columns(StandardStream stream);

// Lets the console interpret escape sequences written to the stream (they work on POSIX
// terminals as they are; Windows consoles need the mode switched on). False when it cannot.
bool enable_escape_sequences(StandardStream stream);

// Watches the requests to stop this program while it lives: `on_interrupt` runs for each Ctrl-C
// (SIGINT), `on_end` for a request to end (SIGTERM or SIGHUP; on Windows Ctrl-Break, a closed
// console, log-off or shut-down), after which the program ends as that request would have ended
// it. Both run on a thread of their own; at most one watch exists at a time.
class StopWatch {
  public:
    StopWatch(std::function<void()> on_interrupt, std::function<void()> on_end);
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// While it lives, typing on the terminal (console) that descriptor `fd` reads from is not echoed,
// as for a password; nothing changes when `fd` is no terminal. On POSIX the line end still is
// echoed, `prompt` goes to standard error when that is a terminal too, and a signal that ends the
// program meanwhile gives the terminal its echo back first. One at a time.
class EchoOff {
  public:
    EchoOff(int fd, std::string_view prompt);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vessa
