// The pieces between the host's pipes and the client: line reading, the reply channel, the
// reader threads and the standard-error tail.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_runtime.h"
#include "host/line_channel.h"
#include "host/pipe_readers.h"
#include "host/stderr_tail.h"
#include "host_test_support.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Throws rather than leave a half-made pipe, so a test fails at construction instead of reading
// from an invalid descriptor.
struct TestPipe {
    UniqueFd read;
    UniqueFd write;
    TestPipe() {
        auto made = vessa::make_pipe();
        if (!made) {
            throw std::runtime_error("no pipe: " + made.error());
        }
        read = std::move(made.value().read);
        write = std::move(made.value().write);
    }
};

// Writes the chunks one write() each from another thread, then closes the pipe.
std::thread feed(UniqueFd fd, std::vector<std::string> chunks) {
    // mutable lets the lambda reset the moved-in descriptor. A non-empty result from write_to_pipe
    // is an error, for example EPIPE once the reader has closed its end, and the thread stops
    // writing.
    return std::thread([fd = std::move(fd), chunks = std::move(chunks)]() mutable {
        for (const auto& chunk : chunks) {
            if (vessa::write_to_pipe(fd.get(), chunk)) {
                return;
            }
        }
        // Closing the write end is what lets the reader see end of file.
        fd.reset();
    });
}

TEST(HostStreams, SplitsLinesAcrossReadsAndDropsCarriageReturnBeforeNewline) {
    // 3 * kPipeReadBuffer + 17 bytes forces this line across several reads.
    const std::string long_line(3 * kPipeReadBuffer + 17, 'x');
    TestPipe pipe;
    // "one\r" then "\n" in the next write still gives "one", because a \r before the newline is
    // dropped across reads. "\n\n" gives "two" and "". The lone \r in "three\r\rx" and in "a\rb"
    // is kept. The long line is split at byte 5000 and its \r\n dropped. The final text without a
    // newline still arrives at end of file.
    std::thread writer = feed(std::move(pipe.write),
                              {"one\r", "\ntwo\n\n", "three\r\rx\n" + long_line.substr(0, 5000),
                               long_line.substr(5000) + "\r\n", "a\rb\nlast without newline"});
    std::vector<std::string> lines;
    ReadOutcome outcome = read_lines(pipe.read.get(), [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    writer.join();
    EXPECT_EQ(outcome.kind, ReadOutcome::Kind::end_of_file);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\r\rx", long_line, "a\rb",
                                               "last without newline"}));
}

TEST(HostStreams, StopsWhenTheLineHandlerSaysSo) {
    TestPipe pipe;
    std::thread writer = feed(std::move(pipe.write), {"a\nb\nc\n"});
    std::vector<std::string> lines;
    ReadOutcome outcome = read_lines(pipe.read.get(), [&](std::string_view line) {
        lines.emplace_back(line);
        // Returning false on the second line means "c" is never handed over and the outcome is
        // stopped, not end_of_file.
        return lines.size() < 2;
    });
    writer.join();
    EXPECT_EQ(outcome.kind, ReadOutcome::Kind::stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST(HostStreams, LinesLongerThanTheLimitFailOrAreCut) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        LongLine long_line;
        ReadOutcome::Kind outcome;
        std::vector<std::string> lines;
    };
    // Limit 8 bytes; the chunks arrive one write() each.
    const std::vector<Case> cases = {
        {"a line of the limit, its \\r\\n split over two reads",
         {"12345678\r", "\nnext\n"},
         LongLine::fail,
         ReadOutcome::Kind::end_of_file,
         {"12345678", "next"}},
        {"one byte over, after a good line",
         {"ok\n123456789\nnever\n"},
         LongLine::fail,
         ReadOutcome::Kind::line_too_long,
         {"ok"}},
        {"a line that never ends",
         {"1234", "5678", "9"},
         LongLine::fail,
         ReadOutcome::Kind::line_too_long,
         {}},
        {"cut, the rest skipped across reads",
         {"abcdefghij", "klmn\r\nafter\n"},
         LongLine::cut,
         ReadOutcome::Kind::end_of_file,
         {"abcdefgh", "after"}},
        {"cut at the end of the input",
         {"abcdefghijk"},
         LongLine::cut,
         ReadOutcome::Kind::end_of_file,
         {"abcdefgh"}},
    };
    // The limit counts the line without its ending: "12345678\r\n" is exactly 8 and passes even
    // when its \r\n is split. "123456789" is 9, so it fails and ends the read before "never". In
    // cut mode the first 8 bytes are kept and the rest, "ij" and "klmn", is skipped up to the
    // newline.
    for (const auto& c : cases) {
        TestPipe pipe;
        std::thread writer = feed(std::move(pipe.write), c.chunks);
        std::vector<std::string> lines;
        ReadOutcome outcome = read_lines(
            pipe.read.get(),
            [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            },
            8, c.long_line);
        pipe.read.reset();  // a writer still writing after a failure gets EPIPE and ends
        writer.join();
        EXPECT_EQ(outcome.kind, c.outcome) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(HostStreams, OutputReaderReportsALineLongerThanItsLimit) {
    TestPipe pipe;
    auto channel = std::make_shared<LineChannel>();
    // 3 << 20 is 3145728 bytes (3 MiB), and the second write is one byte longer.
    start_stdout_reader(std::move(pipe.read), channel, 3 << 20);
    std::thread writer =
        feed(std::move(pipe.write), {"{}\n", std::string((3 << 20) + 1, 'x'), "\n{}\n"});
    LineChannel::Item item;
    ASSERT_EQ(channel->receive_for(10s, item), LineChannel::Receive::item);
    EXPECT_EQ(item.text, "{}");
    ASSERT_EQ(channel->receive_for(10s, item), LineChannel::Receive::item);
    // The too-long line becomes one read_error item whose text gives the limit in MiB; the channel
    // then closes, so the "{}" after it is never delivered.
    EXPECT_TRUE(item.read_error);
    EXPECT_EQ(item.text,
              "PDF host read error: a line of its output is longer than 3 MiB, so the host was "
              "stopped");
    EXPECT_EQ(channel->receive_for(10s, item), LineChannel::Receive::closed);
    writer.join();
}

TEST(HostStreams, ErrorReaderCutsALineToTheTailsSize) {
    TestPipe pipe;
    auto tail = std::make_shared<StderrTail>();
    start_stderr_reader(std::move(pipe.read), tail);
    // kMaxErrorLine - 2 bytes plus "ee" is exactly kMaxErrorLine, followed by eight more. The tail
    // keeps the first kMaxErrorLine bytes, all 'e', and drops "overflow".
    std::thread writer =
        feed(std::move(pipe.write), {std::string(kMaxErrorLine - 2, 'e'), "ee", "overflow\n"});
    writer.join();
    const std::string text = tail->text_after_end(10s);
    EXPECT_EQ(text.size(), kMaxErrorLine);
    // On failure, the message shows the last 16 bytes kept.
    EXPECT_EQ(text.find_first_not_of('e'), std::string::npos) << text.substr(kMaxErrorLine - 16);
}

TEST(HostStreams, ReadErrorOnABadDescriptor) {
    // Descriptor -1 fails with EBADF, and the error text is the system message followed by "(os
    // error 9)".
    ReadOutcome outcome = read_lines(-1, [](std::string_view) { return true; });
    EXPECT_EQ(outcome.kind, ReadOutcome::Kind::read_error);
    EXPECT_EQ(outcome.error, "Bad file descriptor (os error 9)");
}

TEST(HostStreams, ChannelDeliversInOrderThenReportsClosedAndRefusesAfterReceiverLeaves) {
    LineChannel channel;
    LineChannel::Item item;
    // With nothing queued and the sender still open, a receive waits its timeout and returns
    // timed_out.
    EXPECT_EQ(channel.receive_for(10ms, item), LineChannel::Receive::timed_out);
    EXPECT_TRUE(channel.send({false, "first"}));
    EXPECT_TRUE(channel.send({true, "broken"}));
    // Items sent before close_sender are still delivered in order; closed is reported only once
    // the queue is empty.
    channel.close_sender();
    ASSERT_EQ(channel.receive_for(10ms, item), LineChannel::Receive::item);
    EXPECT_EQ(item.text, "first");
    EXPECT_FALSE(item.read_error);
    ASSERT_EQ(channel.receive_for(10ms, item), LineChannel::Receive::item);
    EXPECT_EQ(item.text, "broken");
    EXPECT_TRUE(item.read_error);
    EXPECT_EQ(channel.receive_for(10ms, item), LineChannel::Receive::closed);

    LineChannel other;
    other.close_receiver();
    // After close_receiver, send returns false, which is how a reader learns the client has left.
    EXPECT_FALSE(other.send({false, "nobody listens"}));
}

TEST(HostStreams, OutputReaderSendsLinesThenReadErrorForTextThatIsNotUtf8) {
    TestPipe pipe;
    auto channel = std::make_shared<LineChannel>();
    start_stdout_reader(std::move(pipe.read), channel);
    // The third line is a lone 0xFF byte, which is not valid UTF-8, so the reader sends a
    // read_error item and stops; "after" never arrives, leaving three items.
    std::thread writer = feed(std::move(pipe.write), {"{\"ok\":true}\nsnow \xE2\x98\x83\n\xFF\n"
                                                      "after\n"});
    writer.join();
    std::vector<LineChannel::Item> items;
    LineChannel::Item item;
    LineChannel::Receive r;
    while ((r = channel->receive_for(5s, item)) == LineChannel::Receive::item) {
        items.push_back(item);
    }
    EXPECT_EQ(r, LineChannel::Receive::closed);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "{\"ok\":true}");
    EXPECT_EQ(items[1].text, "snow \xE2\x98\x83");
    EXPECT_TRUE(items[2].read_error);
    EXPECT_EQ(items[2].text, "PDF host read error: stream did not contain valid UTF-8");
}

TEST(HostStreams, OutputReaderEndsWhenTheClientDropsTheChannel) {
    TestPipe pipe;
    auto channel = std::make_shared<LineChannel>();
    std::weak_ptr<LineChannel> watch = channel;
    start_stdout_reader(std::move(pipe.read), channel);
    channel->close_receiver();
    channel.reset();
    // The reader holds the channel until its next line fails to send; then it closes the pipe.
    ASSERT_EQ(vessa::write_to_pipe(pipe.write.get(), "late\n"), std::nullopt);
    EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }));
}

TEST(HostStreams, TailIsEmptiedOncePastItsLimitBeforeTheNextLine) {
    StderrTail tail;
    const std::string line(99, 'e');  // 100 bytes with its "\n"
    for (int i = 0; i < 164; ++i) {
        tail.append_line(line);  // 16400 bytes: past the limit only after the last one
    }
    // 164 lines of 100 bytes make 16400, and text() leaves out the final newline, giving 16399;
    // the limit therefore lies above 16300 and at or below 16400.
    EXPECT_EQ(tail.text().size(), 16400u - 1);
    // The next append starts from an empty tail, and text() comes back without the surrounding
    // spaces.
    tail.append_line("  fresh start  ");
    EXPECT_EQ(tail.text(), "fresh start");
}

TEST(HostStreams, ErrorReaderKeepsLinesAndReplacesBytesThatAreNotUtf8) {
    TestPipe pipe;
    auto tail = std::make_shared<StderrTail>();
    start_stderr_reader(std::move(pipe.read), tail);
    std::thread writer = feed(std::move(pipe.write), {"warn: \xFF odd\r\n", "\n  second  \n"});
    writer.join();
    // The 0xFF byte is replaced by a three-byte sequence, \r\n becomes \n, the empty line is kept,
    // and only the whitespace at the very end is trimmed.
    EXPECT_EQ(tail->text_after_end(10s), "warn: \xEF\xBF\xBD odd\n\n  second");
}

// A fresh runtime has its cancel flag cleared and a host with no child and the default root; the
// host's lock is held while it is read.
TEST(HostAppRuntime, CreatesClearedCancelAndAHostWithoutProcess) {
    AppRuntime runtime = AppRuntime::create();
    ASSERT_TRUE(runtime.cancel);
    ASSERT_TRUE(runtime.host);
    EXPECT_FALSE(runtime.cancel->load());
    std::lock_guard<std::mutex> guard(runtime.host->lock);
    EXPECT_FALSE(runtime.host->host.has_child());
    EXPECT_EQ(runtime.host->host.root(), host_root_search(std::nullopt));
}

}  // namespace
}  // namespace quillmere
