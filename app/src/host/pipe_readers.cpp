/*
 * Reads the host's pipes on detached threads and splits their bytes into lines with read_lines,
 * which keeps an unfinished line in `pending` between reads and a `skipping` flag for the rest of
 * a line it has cut. Standard-output lines go into a LineChannel for the client; any failure ends
 * that thread with one error message sent into the channel, and then the sender is closed.
 * Standard-error lines go into a StderrTail, which is marked ended at the end so that waiters on
 * it wake up.
 */
#include "host/pipe_readers.h"

#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "host/line_channel.h"
#include "host/stderr_tail.h"
#include "util/text.h"

namespace quillmere {

ReadOutcome read_lines(int fd, const std::function<bool(std::string_view)>& on_line,
                       std::size_t max_line, LongLine long_line) {
    char buffer[kPipeReadBuffer];
    std::string pending;
    bool skipping = false;  // in the rest of a line that was cut
    // Hands on a line longer than max_line: its first max_line bytes when cutting.
    const auto too_long = [&](std::string_view line) -> std::optional<ReadOutcome> {
        if (long_line == LongLine::fail) {
            return ReadOutcome{ReadOutcome::Kind::line_too_long, {}};
        }
        // In cut mode only the head is handed on; nullopt tells the caller to keep reading.
        if (!on_line(line.substr(0, max_line))) {
            return ReadOutcome{ReadOutcome::Kind::stopped, {}};
        }
        return std::nullopt;
    };
    for (;;) {
        const long long n = vessa::read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            return {ReadOutcome::Kind::read_error, os_error_text(errno)};
        }
        // At end of file the last line without "\n" is checked against the limit like any other;
        // an empty remainder hands nothing on.
        if (n == 0) {
            if (pending.size() > max_line) {
                if (auto stop = too_long(pending)) {
                    return *stop;
                }
            } else if (!pending.empty() && !on_line(pending)) {
                return {ReadOutcome::Kind::stopped, {}};
            }
            return {ReadOutcome::Kind::end_of_file, {}};
        }
        // Only the new bytes need scanning: for pending "abc" and a read of "d\ne", the search
        // starts at 3, finds "\n" at 4 and hands on "abcd".
        std::size_t scan_from = pending.size();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t line_start = 0;
        std::size_t newline;
        while ((newline = pending.find('\n', scan_from)) != std::string::npos) {
            std::string_view line(pending.data() + line_start, newline - line_start);
            line_start = newline + 1;
            scan_from = line_start;
            // The first line end after a cut closes the line whose head was already handed on, so
            // nothing more of it is handed on.
            if (skipping) {
                skipping = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (line.size() > max_line) {
                if (auto stop = too_long(line)) {
                    return *stop;
                }
                continue;
            }
            if (!on_line(line)) {
                return {ReadOutcome::Kind::stopped, {}};
            }
        }
        // The views handed to on_line point into `pending`, so complete lines are dropped only
        // after all of them have been handed on.
        pending.erase(0, line_start);
        if (skipping) {
            pending.clear();
            continue;
        }
        // A line without its end yet that is already too long (a "\r" that may still be
        // followed by "\n" does not count).
        const std::size_t so_far =
            !pending.empty() && pending.back() == '\r' ? pending.size() - 1 : pending.size();
        // With max_line 4 and pending "abcde", fail mode stops; cut mode hands on "abcd" and skips
        // up to the next "\n". This keeps `pending` near max_line plus one buffer.
        if (so_far > max_line) {
            if (auto stop = too_long(pending)) {
                return *stop;
            }
            skipping = true;
            pending.clear();
        }
    }
}

// For example, kMaxOutputLine gives "256 MiB", and a limit of 1000 gives "1000 bytes".
std::string line_too_long_message(std::size_t max_line) {
    const std::string size = max_line % (std::size_t{1} << 20) == 0
                                 ? std::to_string(max_line >> 20) + " MiB"
                                 : std::to_string(max_line) + " bytes";
    return "PDF host read error: a line of its output is longer than " + size +
           ", so the host was stopped";
}

void start_stdout_reader(UniqueFd fd, std::shared_ptr<LineChannel> channel, std::size_t max_line) {
    // The thread owns the pipe end and its own share of the channel, so both outlive the caller's
    // handles.
    std::thread([fd = std::move(fd), channel = std::move(channel), max_line] {
        bool invalid_text = false;
        ReadOutcome outcome = read_lines(
            fd.get(),
            [&](std::string_view line) {
                // read_lines reports only "stopped" here, so the flag lets the thread choose the
                // UTF-8 message once reading ends.
                if (!is_valid_utf8(line)) {
                    invalid_text = true;
                    return false;
                }
                return channel->send({false, std::string(line)});
            },
            max_line, LongLine::fail);
        if (invalid_text) {
            channel->send({true, "PDF host read error: stream did not contain valid UTF-8"});
        } else if (outcome.kind == ReadOutcome::Kind::line_too_long) {
            channel->send({true, line_too_long_message(max_line)});
        } else if (outcome.kind == ReadOutcome::Kind::read_error) {
            channel->send({true, "PDF host read error: " + outcome.error});
        }
        // Sent last, after any error message.
        channel->close_sender();
    }).detach();
}

void start_stderr_reader(UniqueFd fd, std::shared_ptr<StderrTail> tail) {
    std::thread([fd = std::move(fd), tail = std::move(tail)] {
        read_lines(
            fd.get(),
            [&](std::string_view line) {
                // Bytes that are not UTF-8 are replaced, and reading goes on.
                tail->append_line(to_utf8_lossy(line));
                return true;
            },
            kMaxErrorLine, LongLine::cut);
        // Reached on end of file and on a read error alike, so text_after_end stops waiting in
        // either case.
        tail->mark_ended();
    }).detach();
}

}  // namespace quillmere
