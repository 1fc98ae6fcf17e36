#include "EventLog.hpp"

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

// A front end that read a large mapping state slowly held the main loop in its write for hundreds of ms.
// Lines go out whole and in the order they were logged, a caller's text made into its line as any other.
TEST(EventLog, AReaderThatDoesNotReadNeverHoldsTheLogger) {
    ASSERT_EQ(std::fflush(stdout), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedOutput = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(pipeEnds[1], STDOUT_FILENO), 0);
    close(pipeEnds[1]);

    const std::string large(1 << 20, 'x'); // far beyond what a pipe holds
    auto logging = std::async(std::launch::async, [&] {
        log("mapping-state", json{{"tracks", large}});
        logText("auto-assign", "{\"estimates\":[\"" + large + "\"]}");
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
    std::vector<json> lines;
    std::vector<std::string> events;
    for (size_t from = 0, end; (end = received.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(json::parse(received.substr(from, end - from)));
        events.push_back(lines.back()["event"]);
    }
    ASSERT_EQ(events, (std::vector<std::string>{"mapping-state", "auto-assign", "after"}));
    // Compared as truths: a megabyte of text in a failure message hides the failure.
    EXPECT_TRUE(lines[0]["tracks"] == large);
    EXPECT_TRUE(lines[1]["estimates"] == json::array({large}));
    EXPECT_EQ(received.back(), '\n');
}
#endif

} // namespace EventLogTestFile
