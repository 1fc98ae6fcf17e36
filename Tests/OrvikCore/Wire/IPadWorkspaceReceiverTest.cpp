/*
 * Checks how workspace text arriving over OSC, whole or in base64 chunks, is turned into a decoded
 * snapshot. A whole message is decoded at once, while chunks are gathered by identifier until
 * every index below the count is present, then joined and decoded. Open transfers are the state
 * kept between calls, and the caller supplies the time in seconds that decides when they expire. A
 * call returns a snapshot only when it completes one; otherwise it returns nothing, or throws if
 * the finished text cannot be decoded. The tests therefore depend on the order and times of their
 * calls.
 */
#include "IPadWorkspaceReceiver.hpp"

#include "Base64.hpp"
#include "TestFiles.hpp"

#include <gtest/gtest.h>

namespace IPadWorkspaceReceiverTestFile {

namespace {

using Argument = OSCMessage::Argument;
using DecodingError = RemoteWorkspaceSnapshot::DecodingError;

const char* const chunkAddress = "/quillweave/workspace/snapshot/chunk";

// The span only views the caller's bytes, which must stay alive until the encoded copy is
// returned.
std::string base64(std::string_view bytes) {
    return Base64::encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Index and count are text because the receiver ignores chunks that carry them as int32. The bytes
// are given raw and encoded here.
OSCMessage chunkMessage(std::string identifier, std::string index, std::string count,
                        std::string_view bytes) {
    return OSCMessage(chunkAddress, {identifier, index, count, base64(bytes)});
}

// Takes arbitrary arguments so that tests can also send missing, extra or wrongly typed ones.
OSCMessage snapshotMessage(std::vector<Argument> arguments) {
    return OSCMessage("/quillweave/workspace/snapshot", std::move(arguments));
}

// A workspace with one bank, whose text is cut into the halves below.
const std::string workspace =
    R"({"sections":[{"name":"Strings","banks":[{"uuid":"B1","name":"Violins",)"
    R"("sectionName":"Strings","articulationCount":1,"articulationNames":["Legato"]}]}]})";
// Both halves are built from the workspace text, so they must stay below it: globals in one source
// file are initialised in order of definition. The cut at 40 falls right after the opening bracket
// of "banks", so neither half is valid JSON alone.
const std::string firstHalf = workspace.substr(0, 40);
const std::string secondHalf = workspace.substr(40);

// Uses the same decoder as the receiver, so comparisons against it test how the text was gathered
// and not how it is decoded.
RemoteWorkspaceSnapshot expected() {
    return RemoteWorkspaceSnapshot::decode(workspace);
}

// A JSON workspace text of exactly the given size.
std::string workspaceOfSize(size_t size) {
    // The frame takes 26 + 2 = 28 bytes, so a size of 49,152 gets 49,124 filler characters. A size
    // below 28 would wrap the unsigned subtraction round to a huge length.
    std::string prefix = R"({"sections":[],"padding":")", suffix = "\"}";
    return prefix + std::string(size - prefix.size() - suffix.size(), 'x') + suffix;
}

} // namespace

TEST(IPadWorkspaceReceiver, TakesAWholeWorkspaceFromOneMessage) {
    IPadWorkspaceReceiver receiver;
    std::optional<RemoteWorkspaceSnapshot> snapshot =
        receiver.receive(snapshotMessage({std::string(R"({"sections":[]})")}), 1.0);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->banks().empty());

    // Only the first argument counts, and whatever follows it is ignored.
    EXPECT_EQ(receiver.receive(snapshotMessage({workspace, int32_t(7), 1.5f}), 1.0), expected());
    EXPECT_EQ(receiver.receive(snapshotMessage({}), 1.0), std::nullopt);
    // A first argument that is not a string is ignored like a missing one. Once there is a string,
    // bad text throws instead.
    EXPECT_EQ(receiver.receive(snapshotMessage({int32_t(1), workspace}), 1.0), std::nullopt);
    EXPECT_THROW(receiver.receive(snapshotMessage({std::string("{\"sections\":")}), 1.0), DecodingError);
    for (const char* address : {"/ping", "/quillweave/workspace", "/quillweave/workspace/snapshot/chunks",
                                "/quillweave/workspace/snapshot/"}) {
        SCOPED_TRACE(address);
        // The argument is a valid workspace, so only the address can be the reason for getting
        // nothing. Longer and shorter variants show that it is matched whole and not by prefix.
        EXPECT_EQ(receiver.receive(OSCMessage(address, {workspace}), 1.0), std::nullopt);
    }
}

TEST(IPadWorkspaceReceiver, JoinsChunksInIndexOrderWhateverTheOrderOfArrival) {
    IPadWorkspaceReceiver receiver;
    EXPECT_EQ(receiver.receive(chunkMessage("T", "2", "3", workspace.substr(50)), 1.0), std::nullopt);
    EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "3", workspace.substr(0, 7)), 1.1), std::nullopt);
    // A whole-workspace message in between leaves the open transfer alone.
    EXPECT_EQ(receiver.receive(snapshotMessage({std::string(R"({"sections":[]})")}), 1.2)->sections.size(),
              0u);
    // The pieces cover 0..6, 7..49 and 50 to the end. Joined in order of arrival, 2, 0, 1, they
    // would not be valid JSON.
    EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "3", workspace.substr(7, 43)), 1.3), expected());

    // The realistic fixture in parts of uneven sizes, in a scrambled order, interleaved with another
    // transfer.
    std::string text =
        readWholeFile(std::string(ORVIK_TEST_DATA_DIR) + "/Workspaces/OrchestralTemplate.json");
    // The cuts below need more than 503 bytes, since an empty last part would be ignored as a
    // chunk and the transfer would never complete. That last part must also stay within the 49,152
    // bytes one chunk can carry.
    ASSERT_GT(text.size(), 1000u);
    std::vector<std::string> parts = {text.substr(0, 1), text.substr(1, 500), text.substr(501, 2),
                                      text.substr(503)};
    // The loop sends 3, 1 and 0, leaving index 2 for the separate call that has to complete the
    // transfer.
    int order[] = {3, 1, 0, 2};
    EXPECT_EQ(receiver.receive(chunkMessage("other", "1", "2", secondHalf), 2.0), std::nullopt);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(
            receiver.receive(chunkMessage("fixture", std::to_string(order[k]), "4", parts[order[k]]), 2.0),
            std::nullopt);
    EXPECT_EQ(receiver.receive(chunkMessage("fixture", "2", "4", parts[2]), 2.0),
              RemoteWorkspaceSnapshot::decode(text));
    EXPECT_EQ(receiver.receive(chunkMessage("other", "0", "2", firstHalf), 2.0), expected());

    // A single chunk of count 1 completes at once; index and count may carry a plus sign or leading zeros.
    EXPECT_EQ(receiver.receive(chunkMessage("single", "-0", "+001", workspace), 3.0), expected());
    EXPECT_EQ(receiver.receive(chunkMessage("plus", "0", "2", firstHalf), 3.0), std::nullopt);
    EXPECT_EQ(receiver.receive(chunkMessage("plus", "+1", "2", secondHalf), 3.0), expected());
}

// Each row is offered between the two valid chunks of transfer "T" (count 2). Had it been taken, it would
// have dropped "T" (other count) or clashed with its second chunk (other bytes), so "T" still completing
// shows that nothing changed.
TEST(IPadWorkspaceReceiver, IgnoresInvalidChunkMessagesWithoutTouchingTransfers) {
    // Valid base64, so rows that spoil another field cannot be refused because of the chunk text.
    const std::string other = base64("other bytes");
    struct Row {
        const char* name;
        std::vector<Argument> arguments;
    } rows[] = {
        {"five arguments", {std::string("T"), std::string("1"), std::string("2"), other, std::string("x")}},
        {"three arguments", {std::string("T"), std::string("1"), std::string("2")}},
        {"no arguments", {}},
        {"identifier as int32", {int32_t(1), std::string("1"), std::string("2"), other}},
        {"index as int32", {std::string("T"), int32_t(1), std::string("2"), other}},
        {"count as int32", {std::string("T"), std::string("1"), int32_t(3), other}},
        {"index and count as int32", {std::string("T"), int32_t(1), int32_t(2), other}},
        {"chunk as float32", {std::string("T"), std::string("1"), std::string("2"), 1.0f}},
        {"empty identifier", {std::string(""), std::string("0"), std::string("1"), base64(workspace)}},
        {"identifier of 257 bytes",
         {std::string(257, 'T'), std::string("0"), std::string("1"), base64(workspace)}},
        {"index equal to count", {std::string("T"), std::string("3"), std::string("3"), other}},
        {"count 0", {std::string("T"), std::string("0"), std::string("0"), other}},
        {"count 1025", {std::string("T"), std::string("1"), std::string("1025"), other}},
        {"index -1", {std::string("T"), std::string("-1"), std::string("2"), other}},
        {"index with a space", {std::string("T"), std::string(" 1"), std::string("2"), other}},
        {"index with a trailing space", {std::string("T"), std::string("1 "), std::string("2"), other}},
        {"index 1.0", {std::string("T"), std::string("1.0"), std::string("2"), other}},
        {"index in hexadecimal", {std::string("T"), std::string("0x1"), std::string("2"), other}},
        {"empty index", {std::string("T"), std::string(""), std::string("2"), other}},
        {"sign without digits", {std::string("T"), std::string("+"), std::string("2"), other}},
        {"two signs", {std::string("T"), std::string("+-1"), std::string("2"), other}},
        {"non-ASCII digit", {std::string("T"), std::string("\xD9\xA1"), std::string("2"), other}},
        {"index 2^63", {std::string("T"), std::string("9223372036854775808"), std::string("2"), other}},
        {"index beyond 64 bits",
         {std::string("T"), std::string("18446744073709551617"), std::string("2"), other}},
        {"count beyond 64 bits",
         {std::string("T"), std::string("1"), std::string("9223372036854775809"), other}},
        {"count -2", {std::string("T"), std::string("1"), std::string("-2"), other}},
        {"chunk decoding to nothing",
         {std::string("T"), std::string("1"), std::string("2"), std::string("")}},
        {"chunk with a line break", {std::string("T"), std::string("1"), std::string("2"), other + "\n"}},
        {"chunk with a line break inside",
         {std::string("T"), std::string("1"), std::string("2"),
          other.substr(0, 4) + "\r\n" + other.substr(4)}},
        {"chunk not base64", {std::string("T"), std::string("1"), std::string("2"), std::string("b3RoZX*=")}},
        {"chunk of the URL-safe alphabet",
         {std::string("T"), std::string("1"), std::string("2"), std::string("-_-_")}},
        {"chunk without padding", {std::string("T"), std::string("1"), std::string("2"), std::string("QQ")}},
        {"chunk text of 65,540 bytes",
         {std::string("T"), std::string("1"), std::string("2"), std::string(65540, 'A')}},
    };
    // Numbers too large for 64 bits must be refused, not wrapped. The index 18446744073709551617
    // is 2^64 + 1 and would wrap to 1, a valid index here, and then clash with the real second
    // chunk.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new receiver for each row keeps one row's damage from showing up in the next.
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.0), std::nullopt);
        // The two rows with a bad identifier send a complete workspace with count 1, so accepting
        // them would return a snapshot right here.
        EXPECT_EQ(receiver.receive(OSCMessage(chunkAddress, row.arguments), 1.0), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 1.0), expected());
    }
}

TEST(IPadWorkspaceReceiver, AcceptsChunkTextsAndIdentifiersUpToTheirLimits) {
    IPadWorkspaceReceiver receiver;
    // 65,536 characters of base64 carry 49,152 bytes.
    std::string big = workspaceOfSize(49152);
    ASSERT_EQ(base64(big).size(), 65536u);
    EXPECT_EQ(receiver.receive(chunkMessage(std::string(256, 'I'), "0", "1", big), 1.0)->sections.size(), 0u);
    // Canonically equivalent identifiers name the same transfer.
    EXPECT_EQ(receiver.receive(chunkMessage("caf\xC3\xA9", "0", "2", firstHalf), 1.0), std::nullopt);
    // The first spelling is the single character U+00E9, the second a plain e followed by the
    // combining accent U+0301. Compared byte by byte, they would open two transfers and neither
    // would complete.
    EXPECT_EQ(receiver.receive(chunkMessage("cafe\xCC\x81", "1", "2", secondHalf), 1.0), expected());
}

// A fifth identifier is refused while four are open, and no older transfer is pushed out to make
// room for it.
TEST(IPadWorkspaceReceiver, KeepsAtMostFourTransfersOpen) {
    IPadWorkspaceReceiver receiver;
    for (const char* identifier : {"A", "B", "C", "D"})
        EXPECT_EQ(receiver.receive(chunkMessage(identifier, "0", "2", firstHalf), 10.0), std::nullopt);
    // A chunk of count 1 would complete at once if it were taken.
    EXPECT_EQ(receiver.receive(chunkMessage("E", "0", "1", workspace), 11.0), std::nullopt);
    // Chunks of the open ones still count, and a completed one makes room.
    EXPECT_EQ(receiver.receive(chunkMessage("B", "1", "2", secondHalf), 12.0), expected());
    // This one completes at once and so takes no lasting place. Only A, C and D are open
    // afterwards, which lets F in as the fourth.
    EXPECT_EQ(receiver.receive(chunkMessage("E", "0", "1", workspace), 12.0), expected());
    EXPECT_EQ(receiver.receive(chunkMessage("F", "0", "2", firstHalf), 12.0), std::nullopt);
    EXPECT_EQ(receiver.receive(chunkMessage("G", "0", "1", workspace), 12.0), std::nullopt);
    // A, C and D are 14.9 seconds old here, just short of the limit, so the places are still
    // taken.
    EXPECT_EQ(receiver.receive(chunkMessage("G", "0", "1", workspace), 24.9), std::nullopt);
    // At 25.0, A, C and D expire; F, opened at 12.0, stays.
    EXPECT_EQ(receiver.receive(chunkMessage("G", "0", "1", workspace), 25.0), expected());
    EXPECT_EQ(receiver.receive(chunkMessage("F", "1", "2", secondHalf), 25.0), expected());
}

TEST(IPadWorkspaceReceiver, DropsATransferFifteenSecondsAfterItsFirstChunk) {
    {
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 100.0), std::nullopt);
        // At an age of 14.9 seconds the transfer can still be completed.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 114.9), expected());
    }
    {
        // Dropped lazily by any call at or after 115.0, whatever its address.
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 100.0), std::nullopt);
        EXPECT_EQ(receiver.receive(OSCMessage("/ping"), 115.0), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 115.0), std::nullopt);
        // The late chunk opened a new transfer, which completes with its missing half.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 116.0), expected());
    }
    {
        // A repeated chunk does not renew the transfer.
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 100.0), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 110.0), std::nullopt);
        // Counted from the first chunk, the age is exactly 15 seconds, which already expires it.
        // Had the repeat at 110.0 renewed the transfer, it would be 5 seconds old and this call
        // would complete it.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 115.0), std::nullopt);
    }
}

TEST(IPadWorkspaceReceiver, RepeatsAreHarmlessButConflictsAndCountChangesDropTheTransfer) {
    {
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.0), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.1), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 1.2), expected());
    }
    {
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.0), std::nullopt);
        // One added space is enough to conflict, because the bytes are compared and not their
        // meaning. The space falls between JSON tokens, so had this chunk been kept in place of
        // the old one, the next call would have completed a decodable text.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf + " "), 1.1), std::nullopt);
        // Dropped: the second half now opens a new transfer, which the first half then completes.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 1.2), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.3), expected());
    }
    {
        IPadWorkspaceReceiver receiver;
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.0), std::nullopt);
        // The differing count drops the transfer, and this chunk does not open a new one of count
        // 3. If it did, the next call would drop that in turn, and the last one would find nothing
        // to complete.
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "3", secondHalf), 1.1), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 1.2), std::nullopt);
        EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.3), expected());
    }
}

// 85 chunks of 49,152 bytes, one of the rest but one byte, and a last chunk of one byte.
TEST(IPadWorkspaceReceiver, CapsATransferAtFourMebibytes) {
    // The limit is 4 * 1024 * 1024 = 4,194,304 bytes of decoded text: the first size just fits,
    // the second is one byte over.
    for (size_t total : {size_t(4194304), size_t(4194305)}) {
        SCOPED_TRACE(total);
        std::string text = workspaceOfSize(total);
        IPadWorkspaceReceiver receiver;
        std::optional<RemoteWorkspaceSnapshot> last;
        size_t position = 0;
        for (int index = 0; index < 87; ++index) {
            // The first 85 chunks carry 4,177,920 bytes. Chunk 85 then takes 16,383 or 16,384, so
            // in the larger case the total stands exactly at the limit before the final byte goes
            // over it.
            size_t size = index < 85 ? 49152 : index == 85 ? total - 1 - position : 1;
            last = receiver.receive(
                chunkMessage("big", std::to_string(index), "87", text.substr(position, size)), 1.0);
            position += size;
            // Nothing may be returned before the final chunk; the assertion ends the test at the
            // first early result.
            if (index < 86) {
                ASSERT_EQ(last, std::nullopt);
            }
        }
        ASSERT_EQ(position, total);
        EXPECT_EQ(last.has_value(), total == 4194304);
        // The dropped transfer no longer counts among the four open ones.
        for (const char* identifier : {"A", "B", "C"})
            EXPECT_EQ(receiver.receive(chunkMessage(identifier, "0", "2", firstHalf), 1.0), std::nullopt);
        // This needs the fourth place, so it would be refused if the big transfer were still held,
        // whether it had been completed or dropped.
        EXPECT_EQ(receiver.receive(chunkMessage("D", "0", "1", workspace), 1.0), expected());
    }
}

TEST(IPadWorkspaceReceiver, PassesDecodingErrorsOnAndForgetsTheTransfer) {
    IPadWorkspaceReceiver receiver;
    // The joined text is {"sections":5}, which is valid JSON but has a number where the sections
    // belong, so the error comes from the decoder and not from the chunks.
    EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", R"("sections":5})"), 1.0), std::nullopt);
    EXPECT_THROW(receiver.receive(chunkMessage("T", "0", "2", "{"), 1.0), DecodingError);
    // The identifier starts afresh with another count, which the old transfer would have refused.
    EXPECT_THROW(receiver.receive(chunkMessage("T", "0", "1", "[]"), 1.0), DecodingError);
    // The failed attempt with count 1 is forgotten as well, so a transfer of count 2 can open
    // under the same identifier and complete normally.
    EXPECT_EQ(receiver.receive(chunkMessage("T", "1", "2", secondHalf), 1.0), std::nullopt);
    EXPECT_EQ(receiver.receive(chunkMessage("T", "0", "2", firstHalf), 1.0), expected());
}

} // namespace IPadWorkspaceReceiverTestFile
