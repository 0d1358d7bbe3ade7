#pragma once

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

struct ReadOutcome {
    enum class Kind { end_of_file, stopped, read_error };
    Kind kind = Kind::end_of_file;
    std::string error;  // the system's error text for read_error
};

// Reads `fd` line by line: a line ends at "\n", and a "\r" right before it is dropped too. A
// last line without "\n" is handed on at end of file. Stops early when `on_line` returns
// false.
ReadOutcome read_lines(int fd, const std::function<bool(std::string_view)>& on_line);

// Starts the detached thread that sends each standard-output line of the host into the
// channel. A read error or a line that is not UTF-8 sends "PDF host read error: {}" and ends
// the thread; end of file closes the channel; a send to a channel whose receiver has gone
// ends the thread. The pipe end is closed when the thread ends. Throws std::system_error
// when no thread can be started.
void start_stdout_reader(UniqueFd fd, std::shared_ptr<LineChannel> channel);

// Starts the detached thread that appends each standard-error line of the host to the tail;
// bytes that are not UTF-8 become U+FFFD. End of file or a read error ends it silently.
// Throws std::system_error when no thread can be started.
void start_stderr_reader(UniqueFd fd, std::shared_ptr<StderrTail> tail);

}  // namespace quillmere
