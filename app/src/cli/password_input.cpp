#include "cli/password_input.h"

#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#endif

#include <cerrno>
#include <string>

#include "util/text.h"

namespace quillmere::cli {
namespace {

#ifdef _WIN32

// Typing on a console is not echoed while the password is read.
class EchoOff {
  public:
    explicit EchoOff(int fd) : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
        if (handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &saved_) != 0) {
            on_ = SetConsoleMode(handle_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
        }
    }
    ~EchoOff() {
        if (on_) {
            SetConsoleMode(handle_, saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    HANDLE handle_;
    DWORD saved_ = 0;
    bool on_ = false;
};

#else

// Typing on a terminal is not echoed while the password is read; the line end still is, and a
// prompt goes to standard error when that is a terminal too. A signal that ends the program
// meanwhile gives the terminal its echo back first.
int echo_fd = -1;
termios echo_saved{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_reraise(int signal) {
    ::tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (::isatty(fd) == 0 || ::tcgetattr(fd, &echo_saved) != 0) {
            return;
        }
        echo_fd = fd;
        struct sigaction action {};
        action.sa_handler = restore_echo_and_reraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        }
        if (::isatty(STDERR_FILENO) != 0) {
            static constexpr char kPrompt[] = "Password: ";
            [[maybe_unused]] const auto written =
                ::write(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
        }
        termios quiet = echo_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        on_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (echo_fd < 0) {
            return;
        }
        if (on_) {
            ::tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
        }
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
        echo_fd = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct sigaction previous_[std::size(kEndingSignals)]{};
    bool on_ = false;
};

#endif

}  // namespace

Result<SecretString> read_password_line(int fd) {
    const EchoOff echo_off(fd);
    std::string line;
    line.reserve(256);
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            wipe(line);
            return Err{"Could not read the password from standard input: " + os_error_text(error)};
        }
        if (n == 0) {
            break;
        }
        if (c == '\n') {
            // A line written on Windows ends in CR LF: the CR is part of the line end.
            if (!line.empty() && line.back() == '\r') {
                line.back() = '\0';
                line.pop_back();
            }
            break;
        }
        // Room for one CR beyond the limit: it may be the start of the line end.
        if (line.size() > kLongestPassword || (line.size() == kLongestPassword && c != '\r')) {
            // Read no further: the rest may be anything, of any size.
            wipe(line);
            return Err{"The password on standard input is longer than " +
                       std::to_string(kLongestPassword) + " bytes, which no PDF password needs."};
        }
        if (line.size() == line.capacity()) {
            // Grown by hand, so that the buffer left behind is wiped first.
            std::string bigger;
            bigger.reserve(line.capacity() * 2);
            bigger.append(line);
            wipe(line);
            line.swap(bigger);
        }
        line.push_back(c);
    }
    return SecretString(std::move(line));
}

}  // namespace quillmere::cli
