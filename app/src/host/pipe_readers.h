#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace quillmere {

class LineChannel;
class StderrTail;

// Pipes are read through buffers of this size.
inline constexpr std::size_t kPipeReadBuffer = 8192;

// The longest standard-output line taken from the host: a preview reply carries the whole text
// of a PDF, so this is far beyond any real one, but it keeps a host that never ends its line
// from taking all memory.
inline constexpr std::size_t kMaxOutputLine = std::size_t{256} << 20;
// Standard-error lines are cut to this length, the size of the tail that keeps them.
inline constexpr std::size_t kMaxErrorLine = 16384;

struct ReadOutcome {
    enum class Kind { end_of_file, stopped, read_error, line_too_long };
    Kind kind = Kind::end_of_file;
    std::string error;  // the system's error text for read_error
};

// What read_lines does with a line longer than its limit.
enum class LongLine {
    fail,  // stop with line_too_long, handing nothing on
    cut,   // hand on its first `max_line` bytes as the line and skip the rest
};

// Reads `fd` line by line: a line ends at "\n", and a "\r" right before it is dropped too. A
// last line without "\n" is handed on at end of file. Stops early when `on_line` returns
// false. A line longer than `max_line` bytes is handled as `long_line` says.
ReadOutcome read_lines(int fd, const std::function<bool(std::string_view)>& on_line,
                       std::size_t max_line = kMaxOutputLine, LongLine long_line = LongLine::fail);

// The read-error message for an output line longer than `max_line` bytes.
std::string line_too_long_message(std::size_t max_line);

// Starts the detached thread that sends each standard-output line of the host into the
// channel. A read error, a line that is not UTF-8 or one longer than `max_line` bytes sends
// "PDF host read error: {}" and ends the thread; end of file closes the channel; a send to a
// channel whose receiver has gone ends the thread. The pipe end is closed when the thread
// ends. Throws std::system_error when no thread can be started.
void start_stdout_reader(UniqueFd fd, std::shared_ptr<LineChannel> channel,
                         std::size_t max_line = kMaxOutputLine);

// Starts the detached thread that appends each standard-error line of the host to the tail,
// cut to kMaxErrorLine bytes; bytes that are not UTF-8 become U+FFFD. End of file or a read
// error ends it silently. Throws std::system_error when no thread can be started.
void start_stderr_reader(UniqueFd fd, std::shared_ptr<StderrTail> tail);

}  // namespace quillmere
