// The PDF host's standard output as the client reads it: the bytes are cut into lines by the
// pipe reader (from a memory file, as from the pipe), then each line is checked as text and read
// as the ready line and as a reply.
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/host_lines.h"
#include "host/pipe_readers.h"
#include "host/stderr_tail.h"
#include "util/text.h"

namespace {

// The input as a readable descriptor at its start, or -1.
int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("host-output", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = quillmere::fuzz::as_text(data, size);
    const int fd = memory_file(bytes);
    FUZZ_CHECK(fd >= 0);
    std::vector<std::string> lines;
    std::size_t line_bytes = 0;
    const quillmere::ReadOutcome outcome = quillmere::read_lines(fd, [&](std::string_view line) {
        lines.emplace_back(line);
        line_bytes += line.size();
        return true;
    });
    ::close(fd);
    FUZZ_CHECK(outcome.kind == quillmere::ReadOutcome::Kind::end_of_file);
    FUZZ_CHECK(line_bytes <= size);

    quillmere::StderrTail tail;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        const std::string lossy = quillmere::to_utf8_lossy(line);
        FUZZ_CHECK(quillmere::is_valid_utf8(lossy));
        if (quillmere::is_valid_utf8(line)) {
            FUZZ_CHECK(lossy == line);
        }
        tail.append_line(lossy);

        (void)quillmere::ready_line_failure(line);
        const auto reply = quillmere::parse_reply_line(line);
        if (!reply) {
            FUZZ_CHECK(reply.error().starts_with("Invalid PDF host response: "));
        }
    }
    FUZZ_CHECK(quillmere::is_valid_utf8(tail.text()));
    return 0;
}
