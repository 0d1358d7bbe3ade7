/*
 * Provides POSIX console support: terminal checks and width, a thread that takes the stop signals,
 * and turning off echo while a secret is typed. StopWatch blocks the signals and waits for them on
 * its own thread, so the callbacks run as normal code rather than in a signal handler. EchoOff
 * keeps the saved terminal state in globals so its signal handler can restore the terminal before
 * the process ends.
 */
#include "vessa/console.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <utility>

namespace vessa {
namespace {

int descriptor(StandardStream stream) {
    return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool is_terminal(StandardStream stream) {
    return ::isatty(descriptor(stream)) == 1;
}

int terminal_columns(StandardStream stream) {
    winsize size{};
    // Falls back to 80 columns when the query fails or reports a width of 0 or 1.
    return ::ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col
                                                                                  : 80;
}

// POSIX terminals take escape sequences without setup, so there is nothing to switch on.
bool enable_escape_sequences(StandardStream) {
    return true;
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread started after the watch and taken by
// sigwait on a thread of its own, so that the callbacks may take locks.
struct StopWatch::Impl {
    std::function<void()> on_interrupt;
    std::function<void()> on_end;
    sigset_t set{};
    sigset_t previous{};
    std::atomic<bool> finished{false};
    std::thread thread;

    void watch() {
        for (;;) {
            int signal = 0;
            // The destructor sets finished before it sends SIGINT, so that wake-up ends the loop
            // without calling on_interrupt.
            if (sigwait(&set, &signal) != 0 || finished.load()) {
                return;
            }
            if (signal == SIGINT) {
                on_interrupt();
                continue;
            }
            // Any other watched signal (SIGTERM, SIGHUP) ends the process after on_end. The
            // default action is restored and the signal is unblocked for this thread and raised,
            // so the exit status shows the signal. _Exit(1) runs only if raise returns.
            on_end();
            // Ends by the same signal, as if it had not been caught.
            ::signal(signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(signal);
            std::_Exit(1);
        }
    }
};

StopWatch::StopWatch(std::function<void()> on_interrupt, std::function<void()> on_end)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_interrupt = std::move(on_interrupt);
    impl_->on_end = std::move(on_end);
    sigemptyset(&impl_->set);
    sigaddset(&impl_->set, SIGINT);
    sigaddset(&impl_->set, SIGTERM);
    sigaddset(&impl_->set, SIGHUP);
    // The mask is set before the thread starts, so the watcher inherits it, and the calling
    // thread's old mask is kept to be restored later.
    pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->previous);
    impl_->thread = std::thread([impl = impl_.get()] { impl->watch(); });
}

StopWatch::~StopWatch() {
    impl_->finished.store(true);
    // Wakes the sigwait so that join can finish.
    pthread_kill(impl_->thread.native_handle(), SIGINT);
    impl_->thread.join();
    // Restores the mask of the thread running the destructor, not of other threads.
    pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

}  // namespace vessa

namespace vessa {

void attach_parent_console() {
    // A POSIX program always has the streams its parent gave it.
}

namespace {

int echo_fd = -1;
termios echo_saved{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the saved terminal mode, then re-raises with the default action so the process still
// ends by that signal.
extern "C" void restore_echo_and_reraise(int signal) {
    ::tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

struct EchoOff::Impl {
    struct sigaction previous[std::size(kEndingSignals)]{};
    bool on = false;
};

EchoOff::EchoOff(int fd, std::string_view prompt) : impl_(std::make_unique<Impl>()) {
    // On a non-terminal or a failed query, nothing changes and echo_fd stays -1, so the destructor
    // does nothing.
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &echo_saved) != 0) {
        return;
    }
    echo_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_echo_and_reraise;
    sigemptyset(&action.sa_mask);
    // Handlers are installed before echo goes off, so a signal at any later point restores the
    // terminal.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &action, &impl_->previous[i]);
    }
    // The prompt goes to stderr only when stderr is a terminal, which keeps redirected output
    // clean.
    if (::isatty(STDERR_FILENO) != 0) {
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, prompt.data(), prompt.size());
    }
    termios quiet = echo_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHO off hides the typed characters, and ECHONL still shows the newline when Enter is
    // pressed.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards input typed before the change.
    impl_->on = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff() {
    if (echo_fd < 0) {
        return;
    }
    if (impl_->on) {
        ::tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
    }
    // Puts back the handlers that were in place before the constructor ran.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &impl_->previous[i], nullptr);
    }
    echo_fd = -1;
}

}  // namespace vessa
