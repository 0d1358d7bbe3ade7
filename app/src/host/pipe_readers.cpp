#include "host/pipe_readers.h"

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "host/line_channel.h"
#include "host/stderr_tail.h"
#include "util/text.h"

namespace quillmere {

ReadOutcome read_lines(int fd, const std::function<bool(std::string_view)>& on_line) {
    char buffer[kPipeReadBuffer];
    std::string pending;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReadOutcome::Kind::read_error, os_error_text(errno)};
        }
        if (n == 0) {
            if (!pending.empty() && !on_line(pending)) {
                return {ReadOutcome::Kind::stopped, {}};
            }
            return {ReadOutcome::Kind::end_of_file, {}};
        }
        std::size_t scan_from = pending.size();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t line_start = 0;
        std::size_t newline;
        while ((newline = pending.find('\n', scan_from)) != std::string::npos) {
            std::string_view line(pending.data() + line_start, newline - line_start);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (!on_line(line)) {
                return {ReadOutcome::Kind::stopped, {}};
            }
            line_start = newline + 1;
            scan_from = line_start;
        }
        pending.erase(0, line_start);
    }
}

void start_stdout_reader(UniqueFd fd, std::shared_ptr<LineChannel> channel) {
    std::thread([fd = std::move(fd), channel = std::move(channel)] {
        bool invalid_text = false;
        ReadOutcome outcome = read_lines(fd.get(), [&](std::string_view line) {
            if (!is_valid_utf8(line)) {
                invalid_text = true;
                return false;
            }
            return channel->send({false, std::string(line)});
        });
        if (invalid_text) {
            channel->send({true, "PDF host read error: stream did not contain valid UTF-8"});
        } else if (outcome.kind == ReadOutcome::Kind::read_error) {
            channel->send({true, "PDF host read error: " + outcome.error});
        }
        channel->close_sender();
    }).detach();
}

void start_stderr_reader(UniqueFd fd, std::shared_ptr<StderrTail> tail) {
    std::thread([fd = std::move(fd), tail = std::move(tail)] {
        read_lines(fd.get(), [&](std::string_view line) {
            tail->append_line(to_utf8_lossy(line));
            return true;
        });
        tail->mark_ended();
    }).detach();
}

}  // namespace quillmere
