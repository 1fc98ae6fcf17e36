/*
 * Feeds MIDI bytes to a stream that cuts complete frames out of them, and checks which payloads
 * come out and what stays pending in between. The input is built with the encoder and the
 * byte-list helpers, damaged where a case needs it, and passed to receive whole, split at an
 * offset, in blocks or byte by byte. A stream carries a partial frame from one call to the next,
 * so the expected payloads must not depend on how the input is divided. Other cases cover the
 * looser framing check, reset, the size limit and the time a largest frame takes.
 */
#include "OrvikSysExStream.hpp"

#include "OrvikWire.hpp"

#include "ByteLists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace OrvikSysExStreamTestFile {

namespace {

using Payloads = std::vector<Bytes>;

Bytes frame(std::string_view json) {
    return OrvikWire::encode(json);
}

// A frame cut in two at the given offset, with bytes put in between.
Bytes interrupted(std::string_view json, size_t at, const Bytes& between) {
    // The offset must not exceed the frame's length, because it is used for iterator arithmetic
    // without a check. Offset 1 puts the bytes right after F0, and size() - 1 puts them right
    // before F7.
    Bytes whole = frame(json);
    Bytes out(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), between.begin(), between.end());
    out.insert(out.end(), whole.begin() + static_cast<ptrdiff_t>(at), whole.end());
    return out;
}

Payloads feedByteByByte(OrvikSysExStream& stream, const Bytes& bytes) {
    Payloads out;
    // Each span covers a loop variable that is gone after its iteration, so a frame can only come
    // out right if the stream keeps its own copy of the bytes.
    for (uint8_t byte : bytes)
        for (Bytes& payload : stream.receive(std::span<const uint8_t>(&byte, 1)))
            out.push_back(std::move(payload));
    return out;
}

// {"a":"xxx...x"} whose frame is exactly the given size (22 escaped bytes around the x's).
std::string objectOfFrameSize(size_t frameSize) {
    // The 6 are the five header bytes and F7. For a frame of 1,048,576 bytes this gives 1,048,548
    // x's, which need no escaping and so count one byte each. A frame size below 28 would wrap
    // around, as size_t is unsigned.
    return "{\"a\":\"" + std::string(frameSize - 6 - 22, 'x') + "\"}";
}

const std::string first = R"({"event":"first"})";
const std::string second = "{\"name\":\"Violons \xC3\xA9\"}";

} // namespace

TEST(OrvikSysExStream, FrameSplitAnywhereComesOutOfTheSecondCall) {
    Bytes wire = frame(second);
    // Split 0 hands the first call an empty span, and the last split leaves only F7 for the second
    // call. The loop stops before wire.size() because the first call would then hold the whole
    // frame and return its payload itself.
    for (size_t split = 0; split < wire.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        OrvikSysExStream stream;
        std::span<const uint8_t> all(wire);
        EXPECT_TRUE(stream.receive(all.first(split)).empty());
        EXPECT_EQ(stream.receive(all.subspan(split)), Payloads{bytesOf(second)});
        EXPECT_TRUE(stream.pending().empty());
    }
}

TEST(OrvikSysExStream, SeveralFramesInOneCallComeOutInOrder) {
    OrvikSysExStream stream;
    Bytes wire = join({frame(first), frame(second), frame(first)});
    EXPECT_EQ(stream.receive(wire), (Payloads{bytesOf(first), bytesOf(second), bytesOf(first)}));
}

// Real-time bytes (F8 to FF) may turn up inside a SysEx message and are taken out of it, while
// another status byte ends the frame being collected. Offset 9 lies between the percent sign and
// the digits of the first escaped quote, so a clock byte left there would spoil the escape. Rows
// that lose a frame end with a good one, which shows that the stream picks up again at the next
// F0.
TEST(OrvikSysExStream, StrayAndBrokenInputIsDroppedWithoutDisturbingLaterFrames) {
    Bytes noteOn = bytesOf({0x90, 0x3C, 0x40});
    // Without its F7 this frame is still open when the next F0 arrives, so nothing of it may come
    // out.
    Bytes firstUnended = frame(first);
    firstUnended.pop_back();
    struct Row {
        const char* name;
        Bytes input;
        Payloads expected;
    } rows[] = {
        {"timing clock inside a frame", interrupted(first, 9, bytesOf({0xF8})), {bytesOf(first)}},
        {"every real-time byte inside a frame",
         interrupted(first, 1, bytesOf({0xF8, 0xFA, 0xFE, 0xFF})),
         {bytesOf(first)}},
        {"real-time byte just before F7",
         interrupted(first, frame(first).size() - 1, bytesOf({0xFE})),
         {bytesOf(first)}},
        {"note-on abandons the frame and its F7",
         join({interrupted(first, 9, noteOn), frame(second)}),
         {bytesOf(second)}},
        {"F1 abandons the frame",
         join({interrupted(first, 9, bytesOf({0xF1})), frame(second)}),
         {bytesOf(second)}},
        {"F0 inside a frame starts a new one", join({firstUnended, frame(second)}), {bytesOf(second)}},
        {"bytes before the first F0",
         join({bytesOf({0x41, 0xF7, 0x42}), noteOn, frame(first)}),
         {bytesOf(first)}},
        {"F7 alone and an empty frame", join({bytesOf({0xF7, 0xF0, 0xF7}), frame(first)}), {bytesOf(first)}},
        {"body that is not an object",
         join({frame(first), bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '%', '5', 'B', '%', '5', 'D', 0xF7}),
               frame(second)}),
         {bytesOf(first), bytesOf(second)}},
        {"frame with another header",
         join({bytesOf({0xF0, 0x7E, 0x51, 0x57, 0x24, '{', '}', 0xF7}), frame(first)}),
         {bytesOf(first)}},
        {"undecodable escape",
         join({bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '{', '%', '}', 0xF7}), frame(first)}),
         {bytesOf(first)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets new streams, so nothing left over from one row can change the result of
        // the next.
        OrvikSysExStream whole, chunked;
        EXPECT_EQ(whole.receive(row.input), row.expected);
        EXPECT_EQ(feedByteByByte(chunked, row.input), row.expected);
        // The inputs all end with F7, after which no partial frame may remain.
        EXPECT_TRUE(whole.pending().empty());
    }
}

// With Check::framing the stream still looks at the header, the escapes and the UTF-8, but passes
// on text that is not a JSON object. So "[]" and "{" come out here, and the owner has to cope with
// them.
TEST(OrvikSysExStream, AStreamThatLeavesTheJsonToItsOwnerStillDropsBadFrames) {
    Bytes wire = join({
        bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '%', '5', 'B', '%', '5', 'D', 0xF7}), // "[]": not an object
        bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '%', '7', 'B', 0xF7}),                // "{": not JSON
        bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '{', '%', '}', 0xF7}),                // undecodable escape
        bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24, '%', 'F', 'F', 0xF7}),                // not UTF-8
        bytesOf({0xF0, 0x7E, 0x51, 0x57, 0x24, '{', '}', 0xF7}),                     // another header
        frame(first),
    });
    Payloads framed{bytesOf("[]"), bytesOf("{"), bytesOf(first)};
    OrvikSysExStream whole(OrvikSysExStream::Check::framing), chunked(OrvikSysExStream::Check::framing);
    EXPECT_EQ(whole.receive(wire), framed);
    EXPECT_EQ(feedByteByByte(chunked, wire), framed);
    // The default check also parses the text, so of the same six frames only the last one comes
    // out.
    OrvikSysExStream checked;
    EXPECT_EQ(checked.receive(wire), Payloads{bytesOf(first)});
}

TEST(OrvikSysExStream, ResetForgetsThePartialFrame) {
    OrvikSysExStream stream;
    Bytes wire = frame(first);
    std::span<const uint8_t> all(wire);
    // Ten bytes are the header, the three bytes of the escaped brace and the first two of the
    // escaped quote, so the cut also falls inside an escape.
    EXPECT_TRUE(stream.receive(all.first(10)).empty());
    EXPECT_EQ(stream.pending().size(), 10u);
    stream.reset();
    EXPECT_TRUE(stream.pending().empty());
    // The rest of the frame ends in F7 but has no F0 before it, so after the reset it counts as
    // stray bytes.
    EXPECT_TRUE(stream.receive(all.subspan(10)).empty());
    EXPECT_EQ(stream.receive(wire), Payloads{bytesOf(first)});
}

TEST(OrvikSysExStream, FrameLimitDropsOversizedFramesOnly) {
    std::string largest = objectOfFrameSize(OrvikWire::maximumFrameBytes);
    Bytes atLimit = frame(largest);
    ASSERT_EQ(atLimit.size(), OrvikWire::maximumFrameBytes);
    // One data byte more than the limit allows, so its F7 is the 1,048,578th byte.
    Bytes overLimit = atLimit;
    // Offset 10 is the last digit of the first escaped quote, so the escape becomes %2x2 and the
    // text is damaged as well as too long.
    overLimit.insert(overLimit.begin() + 10, 'x');
    // The same object with one x more: a whole frame that decodes but for its size.
    Bytes objectOverLimit = atLimit;
    // The middle of the frame lies among the x's, so escapes and JSON stay intact and the size of
    // 1,048,577 bytes is the only reason to drop it.
    objectOverLimit.insert(objectOverLimit.begin() + static_cast<ptrdiff_t>(atLimit.size() / 2), 'x');
    // Data up to the limit, so that the F7 would be one byte too many.
    Bytes f7OverLimit = join({bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24}),
                              Bytes(OrvikWire::maximumFrameBytes - 5, 'x'), bytesOf({0xF7})});

    struct Row {
        const char* name;
        Bytes input;
        Payloads expected;
    } rows[] = {
        {"frame at the limit", atLimit, {bytesOf(largest)}},
        {"frame one byte over, then its tail",
         join({overLimit, bytesOf({'%', '7', 'D', 0xF7}), frame(first)}),
         {bytesOf(first)}},
        {"object one byte over", join({objectOverLimit, frame(first)}), {bytesOf(first)}},
        {"F7 past the limit", join({f7OverLimit, frame(first)}), {bytesOf(first)}},
    };
    for (const Row& row : rows) {
        // 65,536 bytes per call, as the MIDI input hands them over, and all of it in one call.
        for (size_t perCall : {size_t(65536), row.input.size()}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(perCall) + " bytes per call");
            OrvikSysExStream stream;
            Payloads out;
            std::span<const uint8_t> all(row.input);
            for (size_t offset = 0; offset < all.size(); offset += perCall) {
                Payloads some = stream.receive(all.subspan(offset, std::min(perCall, all.size() - offset)));
                // Pending data must stay within the limit even while an oversized frame is
                // arriving, or a sender that leaves out F7 could make the buffer grow without end.
                EXPECT_LE(stream.pending().size(), OrvikWire::maximumFrameBytes);
                out.insert(out.end(), some.begin(), some.end());
            }
            EXPECT_EQ(out, row.expected);
        }
    }
}

TEST(OrvikSysExStream, LargestFrameFedOneByteAtATimeTakesLinearTime) {
    // A stream that copied or rescanned what it holds on every call would take hours here.
    std::string largest = objectOfFrameSize(OrvikWire::maximumFrameBytes);
    Bytes wire = frame(largest);
    OrvikSysExStream stream;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Payloads out;
    for (size_t i = 0; i < wire.size(); ++i) {
        Payloads some = stream.receive(std::span<const uint8_t>(wire).subspan(i, 1));
        out.insert(out.end(), some.begin(), some.end());
        // The clock is read once in 4,096 bytes, 256 times for this frame, so that reading it
        // hardly adds to the time measured. FAIL leaves the test at once, so a slow stream is not
        // fed to the end.
        if ((i & 0xFFF) == 0 && std::chrono::steady_clock::now() > deadline)
            FAIL() << "gave up after " << i << " of " << wire.size() << " bytes";
    }
    // This has to be an ASSERT, since out[0] must not be read when nothing came out.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], bytesOf(largest));
}

} // namespace OrvikSysExStreamTestFile
