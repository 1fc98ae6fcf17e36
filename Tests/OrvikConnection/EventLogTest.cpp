#include "EventLog.hpp"

#include "EventLines.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#ifndef _WIN32
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>
#endif

namespace EventLogTestFile {

using nlohmann::json;

TEST(EventLog, OneSortedLinePerEventWithNameAndTime) {
    struct Row {
        const char* name;
        json details;
        std::string expected;
    } rows[] = {
        {"empty details", json::object(), "{\"event\":\"peer-lost\",\"time\":1765700000.25}\n"},
        {"caller's event and time are overwritten", json{{"event", "fake"}, {"time", 1}, {"name", "iPad"}},
         "{\"event\":\"peer-lost\",\"name\":\"iPad\",\"time\":1765700000.25}\n"},
        {"line feed stays inside the string", json{{"error", "two\nlines"}},
         "{\"error\":\"two\\nlines\",\"event\":\"peer-lost\",\"time\":1765700000.25}\n"},
        {"keys on both sides of the two", json{{"a", 1}, {"ev", 2}, {"eventual", 3}, {"tim", 4}, {"timer", 5}},
         "{\"a\":1,\"ev\":2,\"event\":\"peer-lost\",\"eventual\":3,\"tim\":4,\"time\":1765700000.25,"
         "\"timer\":5}\n"},
        {"nested maps are sorted too", json{{"peer", {{"port", 9000}, {"host", "::1"}}}},
         "{\"event\":\"peer-lost\",\"peer\":{\"host\":\"::1\",\"port\":9000},\"time\":1765700000.25}\n"},
        {"brackets, quotes and commas inside texts and keys",
         json{{"a\"}", "},\"{,"}, {"list", {1, "]", json::object(), json::array({true, nullptr})}}, {"z", -2.5}},
         "{\"a\\\"}\":\"},\\\"{,\",\"event\":\"peer-lost\",\"list\":[1,\"]\",{},[true,null]],"
         "\"time\":1765700000.25,\"z\":-2.5}\n"},
        {"texts ending in escaped backslashes and quotes",
         json{{"a", "slash \\"}, {"b", "\\\""}, {"ev", "\\\\"}, {"tim", "\"\\\"}"}, {"z", 1}},
         "{\"a\":\"slash \\\\\",\"b\":\"\\\\\\\"\",\"ev\":\"\\\\\\\\\",\"event\":\"peer-lost\",\"tim\":\"\\\"\\\\\\\"}\","
         "\"time\":1765700000.25,\"z\":1}\n"},
        {"escaped keys sort by their text", json{{"ev\\", 1}, {"tim\u00e9", 2}},
         "{\"ev\\\\\":1,\"event\":\"peer-lost\",\"time\":1765700000.25,\"tim\u00e9\":2}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EventLog::line("peer-lost", row.details, 1765700000.25), row.expected);
        // Details already written as text give the same line, with or without the offsets of their members
        // (offsets that do not fit the text are not trusted).
        EXPECT_EQ(EventLog::lineFromText("peer-lost", JsonWriter::compact(row.details), 1765700000.25),
                  row.expected);
        std::string text;
        std::vector<size_t> starts;
        {
            JsonWriter::Object object(text, &starts);
            for (auto item = row.details.begin(); item != row.details.end(); ++item)
                JsonWriter::appendCompact(object.key(item.key()), item.value());
        }
        ASSERT_EQ(text, JsonWriter::compact(row.details));
        EXPECT_EQ(EventLog::lineFromText("peer-lost", text, 1765700000.25, &starts), row.expected);
        EXPECT_EQ(EventLog::lineInPlace("peer-lost", text, 1765700000.25, &starts), row.expected);
        EXPECT_EQ(EventLog::lineInPlace("peer-lost", text, 1765700000.25), row.expected);
        for (size_t& start : starts)
            ++start;
        EXPECT_EQ(EventLog::lineFromText("peer-lost", text, 1765700000.25, &starts), row.expected);
        EXPECT_EQ(EventLog::lineInPlace("peer-lost", text, 1765700000.25, &starts), row.expected);
    }
}

// Texts that are not the compact form as it stands are not edited in place: they give the line that
// lineFromText makes of them.
TEST(EventLog, ALineInPlaceIsTheLineFromTheText) {
    const char* texts[] = {
        "{}",
        "",
        "{",
        "{\"a\":1",
        "{\"a\":1} ",
        " {\"a\":1}",
        "{\"a\":1,}",
        "{\"a\":1,\"z\":2}x}",
        "{\"a\": 1, \"b\":2}",
        "{\"event\":\"fake\",\"z\":1}",
        "{\"a\":1,\"time\":2}",
        "{\"a\":{\"event\":1},\"u\":[\"}\",\"time\"]}",
        "{\"a\":1}{\"b\":2}",
        "[1,2]",
        "x\"a\":1}",
        "{\"a\":\"x\"y\"b\":1}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(EventLog::lineInPlace("peer-lost", text, 2.5),
                  EventLog::lineFromText("peer-lost", text, 2.5));
    }
    EXPECT_FALSE(EventLog::lineInPlace("bad \xFF name", "{\"a\":1}", 2.5));
}

// A large line, once written, leaves its room for the next large text: a full project's state is written
// where the last one was, not into fresh memory.
TEST(EventLog, ALargeLineLeavesItsRoomForTheNextText) {
    while (EventLog::spareText().capacity() != std::string().capacity()) {
    } // what earlier tests left
    std::vector<std::string> lines;
    EventLog::setLineSink(keepLines(lines));
    std::string text = EventLog::spareText();
    text.assign("{\"rows\":\"");
    text.append(size_t(100) << 10, 'x');
    text.append("\"}");
    const char* room = text.data();
    logText("mapping-state", std::move(text));
    std::string next = EventLog::spareText();
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(next.data(), room);
    logText("small", std::string("{}"));
    EXPECT_EQ(EventLog::spareText().capacity(), std::string().capacity()); // small lines are not kept
    EventLog::resetSink();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["rows"].get<std::string>().size(), size_t(100) << 10);
}

// A line its caller keeps too: written as any other, in the room the text came in, and not given out as a
// spare while the caller holds it. With a Sink in place of the output there is no line to keep.
TEST(EventLog, ALineKeptByItsCallerIsTheTextItselfWithTheTwoMembersPutIn) {
    while (EventLog::spareText().capacity() != std::string().capacity()) {
    } // what earlier tests left
    std::vector<std::string> lines;
    EventLog::setLineSink(keepLines(lines));
    std::string text;
    text.reserve(size_t(100) << 10);
    text.assign("{\"estimates\":[1,2],\"linked\":0}");
    const char* room = text.data();
    std::shared_ptr<const std::string> line = logTextKept("auto-assign", std::move(text));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->data(), room);
    EXPECT_EQ(lines, std::vector<std::string>{*line});
    EXPECT_EQ(line->substr(0, 19), "{\"estimates\":[1,2],");
    EXPECT_EQ(json::parse(*line)["event"], "auto-assign");
    EXPECT_EQ(EventLog::spareText().capacity(), std::string().capacity());

    std::vector<std::string> events;
    EventLog::setSink([&](const std::string& event, const json&) { events.push_back(event); });
    EXPECT_FALSE(logTextKept("auto-assign", std::string("{\"linked\":0}")));
    EXPECT_EQ(events, std::vector<std::string>{"auto-assign"});
    EventLog::resetSink();
}

// A text that borrows bytes kept elsewhere gives the line of the text with the bytes put in, written out in
// parts from where they lie: the two members go in before or after the borrowed bytes, and a text that is
// not edited in place has them put in first. A Sink gets the whole object.
TEST(EventLog, ALineThatBorrowsIsTheLineOfTheTextWithTheBytesPutIn) {
    auto kept = std::make_shared<const std::string>("[1,2]\"z\"12");
    auto from = [&kept](size_t at, size_t begin, size_t end) {
        return JsonWriter::Borrowed{at, kept, begin, end};
    };
    struct Row {
        const char* name;
        std::string text;
        std::vector<JsonWriter::Borrowed> borrowed;
        size_t parts;
    } rows[] = {
        {"a list before the two", "{\"estimates\":,\"rows\":[]}", {from(13, 0, 5)}, 3},
        {"on both sides of the two, one moved past them",
         "{\"a\":[,],\"z\":}",
         {from(6, 1, 2), from(7, 3, 4), from(13, 5, 8)},
         7},
        {"two at one place inside a text", "{\"a\":\"\"}", {from(6, 8, 9), from(6, 9, 10)}, 5},
        {"not edited in place (a member of its own named event): put in first",
         "{\"a\":[,],\"event\":1}",
         {from(6, 1, 2), from(7, 3, 4)},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> parts;
        EventLog::setLineSink([&](const std::vector<std::string_view>& written) {
            parts.assign(written.begin(), written.end());
        });
        logText("mapping-state", std::string(row.text), nullptr, row.borrowed);
        EventLog::resetSink();
        std::string line;
        for (const std::string& part : parts)
            line.append(part);
        EXPECT_EQ(parts.size(), row.parts);
        const std::string whole = JsonWriter::withBorrowed(row.text, row.borrowed);
        const double time = json::parse(line)["time"].get<double>();
        EXPECT_EQ(line, EventLog::lineFromText("mapping-state", whole, time));

        json taken;
        EventLog::setSink([&](const std::string&, const json& details) { taken = details; });
        logText("mapping-state", std::string(row.text), nullptr, row.borrowed);
        EventLog::resetSink();
        EXPECT_EQ(taken, json::parse(whole));
    }
}

TEST(EventLog, AnEventThatCannotBeWrittenIsDroppedWhole) {
    EXPECT_FALSE(EventLog::line("x", json{{"delay", std::nan("")}}, 1.5));
    EXPECT_FALSE(EventLog::line("x", json{{"deep", json::array({json{{"v", INFINITY}}})}}, 1.5));
    EXPECT_FALSE(EventLog::line("bad \xFF name", json::object(), 1.5));
    EXPECT_TRUE(EventLog::line("x", json::object(), 1.5));
}

TEST(EventLog, TimeIsUnixSecondsWithFraction) {
    double before = EventLog::unixTimeNow();
    EXPECT_GT(before, 1.7e9);
    auto parsed = json::parse(*EventLog::line("tick", json::object(), before));
    EXPECT_DOUBLE_EQ(parsed["time"].get<double>(), before);
}

#ifndef _WIN32

// A front end that read a large mapping state slowly held the main loop in its write for hundreds of ms. A
// line its caller keeps goes out in its turn as any other.
TEST(EventLog, AReaderThatDoesNotReadNeverHoldsTheLogger) {
    ASSERT_EQ(std::fflush(stdout), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedOutput = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(pipeEnds[1], STDOUT_FILENO), 0);
    close(pipeEnds[1]);

    const std::string large(1 << 20, 'x'); // far beyond what a pipe holds
    std::shared_ptr<const std::string> kept;
    auto logging = std::async(std::launch::async, [&] {
        log("mapping-state", json{{"tracks", large}});
        kept = logTextKept("auto-assign", "{\"estimates\":[\"" + large + "\"]}");
        // A state that borrows the kept line's list, as the states after an Auto Assign do.
        logText("mapping-state", std::string("{\"estimates\":,\"rows\":[]}"), nullptr,
                {JsonWriter::Borrowed{13, kept, kept->find('['), kept->find(']') + 1}});
        log("after", json::object());
    });
    // Nothing reads yet: the logger must come back all the same. The deadline only keeps a failing run
    // from hanging; the reader below then drains the pipe so that it can end.
    const bool returned = logging.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, size_t(got));
    });
    logging.get();
    EventLog::flushOutput();
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    reader.join();
    close(pipeEnds[0]);

    EXPECT_TRUE(returned);
    const size_t firstEnd = received.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    const json first = json::parse(received.substr(0, firstEnd));
    EXPECT_EQ(first["event"], "mapping-state");
    EXPECT_EQ(first["tracks"], large);
    ASSERT_TRUE(kept);
    EXPECT_EQ(received.substr(firstEnd + 1, kept->size()), *kept);
    EXPECT_EQ(json::parse(*kept)["estimates"][0], large);
    const size_t stateEnd = received.find('\n', firstEnd + 1 + kept->size());
    ASSERT_NE(stateEnd, std::string::npos);
    const json state =
        json::parse(received.substr(firstEnd + 1 + kept->size(), stateEnd - firstEnd - kept->size()));
    EXPECT_EQ(state["event"], "mapping-state");
    EXPECT_EQ(state["estimates"], json::array({large}));
    EXPECT_EQ(state["rows"], json::array());
    EXPECT_EQ(json::parse(received.substr(stateEnd + 1))["event"], "after");
}
#endif

} // namespace EventLogTestFile
