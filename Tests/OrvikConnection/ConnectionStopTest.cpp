/*
 * Feeds scripted input to a ConnectionStop and checks which lines come out as JSON commands, which
 * are dropped and when a stop is reported. A ChunkReader plays the input's part: readCommands
 * calls it until it reports an ending or a stop line turns up, then takeCommands hands over the
 * queue and requested tells whether a stop was seen. Tables of inputs go through readAll, several
 * of them at three read sizes, so that a rule cannot depend on how the bytes were split. The last
 * two tests use startReader, where the channel is shared between the test's thread and a reader
 * thread and promises mark the order of events.
 */
#include "ConnectionStop.hpp"
#include "Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ConnectionStopTestFile {

using nlohmann::json;
using Commands = std::vector<json>;

namespace {

// Hands out the given chunks, cut into reads of at most `readSize` bytes, then `ending` (0 for the end
// of input, -1 for a read error) on every later call. `beforeChunk` runs before the first read of a chunk.
struct ChunkReader {
    // The defaults give whole chunks, limited by the caller's buffer alone, and then a normal end
    // of input.
    explicit ChunkReader(std::vector<std::string> chunks, size_t readSize = SIZE_MAX, long ending = 0)
        : chunks(std::move(chunks)), readSize(readSize), ending(ending) {}

    std::vector<std::string> chunks;
    size_t readSize;
    long ending;
    std::function<void(size_t chunk)> beforeChunk;
    size_t chunk = 0;
    size_t offset = 0;

    long operator()(char* buffer, size_t capacity) {
        // Chunks must not be empty: an empty one would make its read return 0, which the caller
        // cannot tell from the end of input.
        if (chunk == chunks.size()) return ending;
        if (offset == 0 && beforeChunk) beforeChunk(chunk);
        // A read never spans two chunks. With readSize 5 and enough capacity, a chunk of 12 bytes
        // arrives as 5, 5 and 2.
        size_t count = std::min({readSize, capacity, chunks[chunk].size() - offset});
        chunks[chunk].copy(buffer, count, offset);
        offset += count;
        // Resetting the offset here is what makes beforeChunk run again, at the next call, for the
        // chunk that follows.
        if (offset == chunks[chunk].size()) {
            ++chunk;
            offset = 0;
        }
        return static_cast<long>(count);
    }
};

struct Outcome {
    std::vector<json> commands;
    bool requested;
};

Outcome readAll(const std::string& input, size_t readSize) {
    // The whole input is one chunk, so readSize alone decides where the reads are cut.
    ConnectionStop channel(ChunkReader{{input}, readSize});
    channel.readCommands();
    return {channel.takeCommands(), channel.requested()};
}

// A JSON object line `{"p":"…"}` of exactly `bytes` bytes: the text value holds `unit` as often as fits
// and then ASCII letters; `margin` spaces before and after count towards the size.
std::string objectLine(size_t bytes, const std::string& unit = "x", size_t margin = 0) {
    std::string frame = "{\"p\":\"\"}";
    // The frame takes 8 bytes, so 65536 bytes with a margin of 3 leave room for 65522. The
    // subtraction is unsigned: bytes must be at least 8 plus both margins, or room wraps to a huge
    // number.
    size_t room = bytes - frame.size() - 2 * margin;
    std::string value;
    while (value.size() + unit.size() <= room)
        value += unit;
    // Fills what a multi-byte unit leaves over, so no character is cut. For 65536 bytes and a
    // three-byte unit, room is 65528: 21842 units take 65526 bytes and two letters fill the rest.
    value.append(room - value.size(), 'x');
    return std::string(margin, ' ') + "{\"p\":\"" + value + "\"}" + std::string(margin, ' ');
}

// Reads of one byte, of a few bytes, and of whole chunks: line ends and UTF-8 characters must not depend on
// where a read happens to end.
const size_t readSizes[] = {1, 5, SIZE_MAX};

} // namespace

TEST(ConnectionStop, LineRules) {
    // The row with a NUL gives its length, 20, because a string built from the bare literal would
    // end at the NUL after 7 bytes. In the row on lone CRs, the first line holds two objects and
    // so is not valid JSON, while the CRs around the 3 are plain JSON whitespace and the object is
    // kept.
    struct Row {
        const char* name;
        std::string input;
        std::vector<json> commands;
        bool requested;
    } rows[] = {
        {"stop with spaces", "{\"a\":1}\n   stop  \n", {json{{"a", 1}}}, true},
        {"stop with tabs and CR LF", "\t stop\t\r\n", {}, true},
        {"stop with line breaks before it", "\r\x0B\x0C stop\n", {}, true},
        {"stop with Unicode spaces and separators",
         "\xC2\xA0\xE3\x80\x80stop\xE2\x80\xA8\xC2\x85\n",
         {},
         true},
        {"stop as the last line without line feed", "stop", {}, true},
        {"stop followed by a lone CR at the end", "stop\r", {}, true},
        {"upper case is not stop", "STOP\nStop\n", {}, false},
        {"near misses are not stop",
         "sto\nstopp\nst op\nstop{}\n\"stop\"\nstop\xF0\x9F\x98\x80\n",
         {},
         false},
        {"invalid UTF-8 next to stop", "stop\xC2\n\xE2\x80stop\n", {}, false},
        {"object with action stop is a command",
         "{\"action\":\"stop\"}\n",
         {json{{"action", "stop"}}},
         false},
        {"not objects are dropped",
         "\n   \n\t\r\n\"text\"\n42\n[1,2]\nnull\ntrue\n{\n{\"a\":1} x\n{\"a\":1}{}\n// c\n{\"a\":NaN}\n",
         {},
         false},
        {"a NUL byte is dropped with the whole line", std::string("{\"a\":1}\0{\"x\n{\"b\":2}\n", 20), {json{{"b", 2}}},
         false},
        {"invalid UTF-8 in a string is dropped", "{\"a\":\"\xFF\"}\n{\"b\":\"\xC3\"}\n", {}, false},
        {"raw 0x1A in a string is dropped, escaped is kept, input goes on",
         "{\"a\":\"x\x1Ay\"}\n{\"a\":\"x\\u001ay\"}\n",
         {json{{"a", "x\x1Ay"}}},
         false},
        {"CR LF ends a line", "{\"a\":1}\r\n{\"b\":2}\r\n", {json{{"a", 1}}, json{{"b", 2}}}, false},
        {"a lone CR does not end a line", "{\"a\":1}\r{\"b\":2}\n{\"c\":\r3}\r\r\n", {json{{"c", 3}}}, false},
        {"last line without line feed", "{\"a\":1}\n{\"b\":2}", {json{{"a", 1}}, json{{"b", 2}}}, false},
        {"values stored as parsed",
         "{\"s\":\"\xC3\xA9\",\"n\":-1.5,\"b\":false,\"z\":null,\"l\":[1,{}],\"o\":{\"k\":[]}}\n",
         {json::parse(
             "{\"s\":\"\xC3\xA9\",\"n\":-1.5,\"b\":false,\"z\":null,\"l\":[1,{}],\"o\":{\"k\":[]}}")},
         false},
    };
    for (const Row& row : rows) {
        for (size_t readSize : readSizes) {
            // Names the row and the read size in a failure, since the same row runs three times.
            SCOPED_TRACE(std::string(row.name) + ", reads of " + std::to_string(readSize));
            Outcome outcome = readAll(row.input, readSize);
            EXPECT_EQ(outcome.commands, row.commands);
            EXPECT_EQ(outcome.requested, row.requested);
        }
    }
}

TEST(ConnectionStop, LineLengthLimit) {
    const size_t limit = ConnectionStop::maximumLineBytes;
    // The rows below are built from the limit and would follow it if it changed; this pins the
    // number itself.
    ASSERT_EQ(limit, 65536u);
    // The rows fix what counts towards the limit: every byte before the line feed, surrounding
    // spaces included, except one CR directly before that line feed. A second CR counts, and so
    // does a CR that ends the input with no line feed after it.
    struct Row {
        const char* name;
        std::string input;
        bool queued;
    } rows[] = {
        {"exactly the limit", objectLine(limit) + "\n", true},
        {"one byte over", objectLine(limit + 1) + "\n", false},
        {"limit with surrounding spaces", objectLine(limit, "x", 3) + "\n", true},
        {"over by the surrounding spaces", objectLine(limit + 1, "x", 3) + "\n", false},
        {"limit in two-byte characters", objectLine(limit, "\xC3\xA9") + "\n", true},
        {"over in two-byte characters", objectLine(limit + 1, "\xC3\xA9") + "\n", false},
        {"limit in three-byte characters", objectLine(limit, "\xE2\x82\xAC") + "\n", true},
        {"over in three-byte characters", objectLine(limit + 1, "\xE2\x82\xAC") + "\n", false},
        {"limit before CR LF", objectLine(limit) + "\r\n", true},
        {"a second CR counts", objectLine(limit) + "\r\r\n", false},
        {"limit as the last line", objectLine(limit), true},
        {"a CR at the end of input counts", objectLine(limit) + "\r", false},
        {"far over", objectLine(5 * limit + 17) + "\n", false},
    };
    for (const Row& row : rows) {
        for (size_t readSize : readSizes) {
            SCOPED_TRACE(std::string(row.name) + ", reads of " + std::to_string(readSize));
            // After a line with its line feed, the next line tells that reading went on at the right place.
            bool lastLine = row.input.back() != '\n';
            // A row without a line feed must stay the end of the input; anything appended would
            // become part of its line.
            Outcome outcome = readAll(row.input + (lastLine ? "" : "{\"next\":1}\n"), readSize);
            std::vector<json> expected;
            // The expected value is parsed from the row without its line end. Where there is none,
            // find_first_of gives npos and substr takes the whole input.
            if (row.queued)
                expected.push_back(json::parse(row.input.substr(0, row.input.find_first_of("\r\n"))));
            if (!lastLine) expected.push_back(json{{"next", 1}});
            EXPECT_EQ(outcome.commands, expected);
            EXPECT_FALSE(outcome.requested);
        }
    }
}

TEST(ConnectionStop, StopLineOfAnyLengthStops) {
    // 196608 spaces on each side make the stop line about six times the length limit, so stop must
    // be recognised even in a line too long to be a command. The object after it must not be
    // queued.
    std::string padding(3 * ConnectionStop::maximumLineBytes, ' ');
    for (size_t readSize : readSizes) {
        SCOPED_TRACE(readSize);
        Outcome outcome = readAll("{\"a\":1}\n" + padding + "stop" + padding + "\r\n{\"b\":2}\n", readSize);
        EXPECT_EQ(outcome.commands, (Commands{json{{"a", 1}}}));
        EXPECT_TRUE(outcome.requested);
    }
}

TEST(ConnectionStop, HugeLineIsDiscardedAsItStreams) {
    // 20 MB in 64 KiB reads; the line after it must still arrive.
    std::vector<std::string> chunks{"{\"a\":\""};
    // 320 chunks of 65536 bytes make 20,971,520 bytes without a line feed; the first one comes in
    // the last chunk, after the closing quote and brace.
    chunks.insert(chunks.end(), 320, std::string(65536, 'x'));
    chunks.push_back("\"}\n{\"after\":true}\n");
    ConnectionStop channel(ChunkReader{chunks});
    channel.readCommands();
    EXPECT_EQ(channel.takeCommands(), (Commands{json{{"after", true}}}));
}

TEST(ConnectionStop, NestingLimit) {
    const size_t limit = ConnectionStop::maximumNesting;
    ASSERT_EQ(limit, 512u);
    // The object itself is the first level.
    auto nested = [](size_t levels) {
        // The object is one level and the arrays are the rest, so 512 levels need 511 brackets
        // each way. 32000 levels come to 64004 bytes, still under the line limit, so that row is
        // refused for its depth and not its length.
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // Twice the nesting limit, so counting brackets inside a string would refuse the line. The
    // last row adds an escaped quote, which must not end the string, and an escaped backslash,
    // after which the quote does end it.
    std::string brackets(2 * limit, '[');
    struct Row {
        const char* name;
        std::string line;
        bool queued;
    } rows[] = {
        {"at the limit", nested(limit), true},
        {"one level over", nested(limit + 1), false},
        {"as deep as the length limit allows", nested(32000), false},
        {"brackets inside a string do not nest", "{\"a\":\"" + brackets + "\"}", true},
        {"nor after an escaped quote", "{\"a\":\"\\\"" + brackets + "\\\\\",\"b\":[{}]}", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = readAll(row.line + "\n{\"next\":1}\n", SIZE_MAX);
        // Has to stop the test on failure, because back() and the first element below need a list
        // that is not empty.
        ASSERT_EQ(outcome.commands.size(), row.queued ? 2u : 1u);
        EXPECT_EQ(outcome.commands.back(), (json{{"next", 1}}));
        if (row.queued) {
            // What the host does with a command (copy, compare, write) recurses per level.
            json copy = outcome.commands[0];
            EXPECT_EQ(copy, json::parse(row.line));
            EXPECT_EQ(copy.dump(), json::parse(row.line).dump());
        }
    }
}

TEST(ConnectionStop, QueueHoldsSixtyFourAndTakeEmptiesIt) {
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += "{\"i\":" + std::to_string(i) + "}\n";
    // The reader is built before the channel it calls back into, so the pointer is filled in
    // later, but before readCommands can run the callback.
    ConnectionStop* self = nullptr;
    std::vector<json> firstTake;
    ChunkReader reader{{seventy, "{\"i\":70}\n"}};
    // The main loop takes between the two chunks.
    reader.beforeChunk = [&](size_t chunk) {
        // Runs when the second chunk is asked for, with all 70 lines handed out: 0 to 63 are
        // taken, 64 to 69 found the queue full and are gone, and 70 fits again. It also calls
        // takeCommands from inside a read, so a lock held across the read that takeCommands needs
        // as well would hang here.
        if (chunk == 1) firstTake = self->takeCommands();
    };
    ConnectionStop channel(reader);
    self = &channel;
    EXPECT_TRUE(channel.takeCommands().empty());

    channel.readCommands();
    ASSERT_EQ(firstTake.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(firstTake[i], (json{{"i", i}}));
    EXPECT_EQ(channel.takeCommands(), (Commands{json{{"i", 70}}}));
    EXPECT_TRUE(channel.takeCommands().empty());
}

TEST(ConnectionStop, InputEndsWithoutStop) {
    struct Row {
        const char* name;
        long ending;
    } rows[] = {{"end of input", 0}, {"read error", -1}, {"reader claims more than asked", 1 << 20}};
    // None of these endings may count as a stop or lose the lines already complete. The last one
    // claims 1,048,576 bytes, whatever the size of the buffer it was given.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkReader reader{{"{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n"}};
        reader.ending = row.ending;
        ConnectionStop channel(reader);
        channel.readCommands();
        EXPECT_FALSE(channel.requested());
        EXPECT_EQ(channel.takeCommands(), (Commands{json{{"n", 1}}, json{{"n", 2}}, json{{"n", 3}}}));
    }
    // A line cut off by a read error is not a line; at the end of input it is.
    for (long ending : {0L, -1L}) {
        ChunkReader reader{{"{\"n\":1}\n{\"n\":2}"}};
        reader.ending = ending;
        ConnectionStop channel(reader);
        channel.readCommands();
        // The second object has no line feed: an ending of 0 completes it and gives two commands,
        // while -1 leaves just the first.
        EXPECT_EQ(channel.takeCommands().size(), ending == 0 ? 2u : 1u);
    }
}

TEST(ConnectionStop, NothingAfterTheStopLineIsRead) {
    int calls = 0;
    // The count is captured by reference so that the test can read it; the reader is the lambda's
    // own and changes with each call, hence mutable.
    ConnectionStop channel([&calls, reader = ChunkReader{{"{\"a\":1}\nstop\n{\"b\":2}\n", "{\"c\":3}\n"}}](
                               char* buffer, size_t capacity) mutable {
        ++calls;
        return reader(buffer, capacity);
    });
    channel.readCommands();
    // The stop line is in the first chunk, so the second must not even be asked for: on a live
    // input that read could block.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(channel.requested());
    EXPECT_EQ(channel.takeCommands(), (Commands{json{{"a", 1}}}));
}

TEST(ConnectionStop, ReaderThreadKeepsTheChannelAfterTheHostLetsGo) {
    std::promise<void> gate;
    // A shared_future can be copied along with the lambda and waited on at every read; once the
    // gate is open, later waits return at once.
    std::shared_future<void> opened = gate.get_future().share();
    auto channel = std::make_shared<ConnectionStop>(
        [opened, reader = ChunkReader{{"{\"a\":1}\n", "stop\n"}}](char* buffer, size_t capacity) mutable {
            opened.wait();
            return reader(buffer, capacity);
        });
    std::weak_ptr<ConnectionStop> watch = channel;
    // The callback shares ownership of the promise, so it stays valid even if the test function
    // returns before the reader thread ends.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> readerEnded = ended->get_future();
    ConnectionStop::startReader(channel, [ended] { ended->set_value(); });
    // The reader is still held at the gate, so from here on its own share is what keeps the
    // channel alive.
    channel.reset();
    EXPECT_FALSE(watch.expired());

    gate.set_value();
    ASSERT_EQ(readerEnded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The end signal does not prove that the thread has already dropped its share, so the expiry
    // is waited for.
    eventually([&watch] { return watch.expired(); });
    EXPECT_TRUE(watch.expired());
}

TEST(ConnectionStop, TakeWhileReadingDeliversEachCommandOnce) {
    const int total = 5000;
    std::atomic<int> taken{0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int next = 0;
    // The reader stays at most 32 commands ahead of the taker, so the queue never fills and nothing may be
    // dropped; the taker runs on this thread while the reader thread fills the queue.
    auto channel = std::make_shared<ConnectionStop>([&, next](char* buffer, size_t capacity) mutable -> long {
        // With nothing taken yet, the calls for commands 0 to 32 pass and the one for 33 waits
        // until taken reaches 1.
        while (next - taken.load() > 32) {
            // Past the deadline the reader reports a read error, so its thread ends instead of
            // spinning on a taker that has given up.
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::yield();
        }
        // Commands 0 to 4999 come first and the stop line is the 5001st read. Each read carries
        // one whole line of at most 11 bytes; the part beyond a smaller buffer would be lost.
        std::string line = next == total ? "stop\n" : "{\"i\":" + std::to_string(next) + "}\n";
        ++next;
        line.copy(buffer, capacity);
        return static_cast<long>(std::min(line.size(), capacity));
    });
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> readerEnded = ended->get_future();
    ConnectionStop::startReader(channel, [ended] { ended->set_value(); });

    std::vector<int> received;
    while (!channel->requested() && std::chrono::steady_clock::now() < deadline) {
        for (const json& command : channel->takeCommands())
            received.push_back(command["i"].get<int>());
        // Published after the commands have left the queue, so the reader's count can overstate
        // what is queued but never understate it.
        taken = static_cast<int>(received.size());
    }
    // Commands may have been queued between the loop's last take and the stop it then saw, so the
    // queue is emptied once more.
    for (const json& command : channel->takeCommands())
        received.push_back(command["i"].get<int>());
    ASSERT_EQ(readerEnded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(received.size(), static_cast<size_t>(total));
    // With the size already checked, equal values at every index rule out a lost, repeated or
    // reordered command.
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(received[i], i);
}

} // namespace ConnectionStopTestFile
