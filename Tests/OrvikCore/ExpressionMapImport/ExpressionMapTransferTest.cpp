#include "ExpressionMapTransfer.hpp"

#include <gtest/gtest.h>

namespace {

using Message = OSCMessage;

ArticulationSetImportPayload payload(std::string fileName, size_t textBytes) {
    ArticulationSetImportPayload out;
    out.fileName = std::move(fileName);
    out.plistXML = std::string(textBytes, 'x');
    out.inferredSectionName = "Strings";
    out.inferredGroupName = "Studio Strings";
    out.inferredGroupUUID = Uuid::parse("0d2f1f6e-8a4b-4c1e-9a57-3b1e2f4d5c6a");
    out.orderIndexWithinSection = 2;
    return out;
}

struct Harness {
    ExpressionMapTransfer transfer;
    std::vector<nlohmann::json> reports;

    Harness() {
        transfer.onResult = [this](const nlohmann::json& report) { reports.push_back(report); };
    }

    std::string currentId(const std::vector<Message>& sent) const { return std::get<std::string>(sent.at(0).arguments.at(0)); }

    Message ack(const std::string& id, const std::string& status, const std::string& message = "") {
        return Message("/quillweave/articulationset/import/ack",
                       {id, status, std::string("file.plist"), message});
    }
};

std::vector<std::string> addresses(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.address.substr(message.address.rfind('/') + 1));
    return out;
}

} // namespace

TEST(ExpressionMapTransfer, ChunksByUtf8BytesWithoutSplittingACharacter) {
    using Chunks = std::vector<std::string>;
    EXPECT_EQ(ExpressionMapTransfer::chunks(""), Chunks{});
    EXPECT_EQ(ExpressionMapTransfer::chunks(std::string(6000, 'a')), Chunks{std::string(6000, 'a')});
    EXPECT_EQ(ExpressionMapTransfer::chunks(std::string(6001, 'a')), (Chunks{std::string(6000, 'a'), "a"}));

    std::string twoByte;
    for (int i = 0; i < 2999; ++i) twoByte += "\xC3\xBC";
    Chunks split = ExpressionMapTransfer::chunks(twoByte + "\xE2\x86\x92");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size(), 5998u);
    EXPECT_EQ(split[1], "\xE2\x86\x92");
}

TEST(ExpressionMapTransfer, SendsBeginChunksAndEndFourPerTickThenWaitsForTheAcknowledgement) {
    Harness h;
    // 10 chunks: begin, 10 chunks, end = 12 packets, three ticks.
    h.transfer.queue({payload("Violins.plist", 54001), payload("Violas.plist", 10)},
                     ArticulationSetImportDestination::workspaceOnly);
    std::vector<Message> first = h.transfer.tick(0.0);
    ASSERT_EQ(addresses(first), (std::vector<std::string>{"begin", "chunk", "chunk", "chunk"}));
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0], (nlohmann::json{{"complete", false}, {"file", "Violins.plist"}, {"attempt", 1}, {"remaining", 1}}));

    std::string id = h.currentId(first);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(first[0], Message("/quillweave/articulationset/import/begin",
                                {id, std::string("Violins.plist"), 54001, 10, std::string("workspaceOnly"),
                                 std::string("Strings"), std::string("0D2F1F6E-8A4B-4C1E-9A57-3B1E2F4D5C6A"),
                                 std::string("Studio Strings"), 2}));
    EXPECT_EQ(first[1], Message("/quillweave/articulationset/import/chunk", {id, 0, 10, std::string(6000, 'x')}));
    EXPECT_EQ(addresses(h.transfer.tick(1.0)), (std::vector<std::string>{"chunk", "chunk", "chunk", "chunk"}));
    std::vector<Message> last = h.transfer.tick(2.0);
    ASSERT_EQ(addresses(last), (std::vector<std::string>{"chunk", "chunk", "chunk", "end"}));
    EXPECT_EQ(last[2], Message("/quillweave/articulationset/import/chunk", {id, 9, 10, std::string(1, 'x')}));
    EXPECT_EQ(last[3], Message("/quillweave/articulationset/import/end",
                               {id, std::string("Violins.plist"), std::string("workspaceOnly"), std::string("Strings"),
                                std::string("0D2F1F6E-8A4B-4C1E-9A57-3B1E2F4D5C6A"), std::string("Studio Strings"), 2}));
    // The wait started at the third tick.
    EXPECT_TRUE(h.transfer.tick(9.9).empty());

    EXPECT_TRUE(h.transfer.receive(h.ack(id, "OK")));
    EXPECT_EQ(h.reports.size(), 1u);
    std::vector<Message> next = h.transfer.tick(10.0);
    EXPECT_EQ(addresses(next), (std::vector<std::string>{"begin", "chunk", "end"}));
    EXPECT_TRUE(h.transfer.receive(h.ack(h.currentId(next), "Success")));
    EXPECT_EQ(h.reports.back(),
              (nlohmann::json{{"complete", true}, {"imported", 2}, {"failed", nlohmann::json::array()},
                              {"message", "Imported 2 bank(s); 0 failed."}}));
    EXPECT_FALSE(h.transfer.busy());
}

TEST(ExpressionMapTransfer, ResendsOnTimeoutUpToThreeAttemptsThenStartsTheNextJobInTheSameTick) {
    Harness h;
    h.transfer.queue({payload("A.plist", 10), payload("B.plist", 10)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    EXPECT_TRUE(h.transfer.tick(7.9).empty());
    std::vector<Message> second = h.transfer.tick(8.0);
    EXPECT_EQ(h.currentId(second), id); // a resend keeps the job's id
    EXPECT_EQ(h.reports.back()["attempt"], 2);
    std::vector<Message> third = h.transfer.tick(16.0);
    EXPECT_EQ(h.reports.back()["attempt"], 3);
    std::vector<Message> next = h.transfer.tick(24.0);
    ASSERT_FALSE(next.empty());
    EXPECT_NE(h.currentId(next), id);
    EXPECT_EQ(h.reports.back(), (nlohmann::json{{"complete", false}, {"file", "B.plist"}, {"attempt", 1}, {"remaining", 0}}));

    // An acknowledgement of the ended job is used up and changes nothing.
    EXPECT_TRUE(h.transfer.receive(h.ack(id, "ok")));
    EXPECT_TRUE(h.transfer.receive(h.ack(h.currentId(next), "0", "Rejected")));
    EXPECT_EQ(h.reports.back(), (nlohmann::json{{"complete", true},
                                                {"imported", 0},
                                                {"failed", {"A.plist", "B.plist"}},
                                                {"message", "Imported 0 bank(s); 2 failed."}}));
}

TEST(ExpressionMapTransfer, ReadsTheAcknowledgementStatusAndRetryableMessages) {
    struct Row {
        const char* name;
        std::string status;
        std::string message;
        // "imported", "failed" or "resent"
        const char* outcome;
    } rows[] = {
        {"ok", "ok", "", "imported"},
        {"capital OK", "OK", "", "imported"},
        {"TRUE", "TRUE", "", "imported"},
        {"1", "1", "", "imported"},
        {"blank before ok", " ok", "", "failed"},
        {"missing chunk", "false", "Missing chunk 3", "resent"},
        {"byte count", "false", "Byte count mismatch", "resent"},
        {"rebuild", "false", "Could not rebuild the file", "resent"},
        {"lower-case prefix is not retryable", "false", "missing chunk 3", "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.transfer.queue({payload("A.plist", 10)}, ArticulationSetImportDestination::both);
        std::string id = h.currentId(h.transfer.tick(0.0));
        EXPECT_TRUE(h.transfer.receive(h.ack(id, row.status, row.message)));
        std::string outcome = !h.transfer.busy() ? (h.reports.back()["imported"] == 1 ? "imported" : "failed") : "resent";
        EXPECT_EQ(outcome, row.outcome);
        if (outcome == "resent") EXPECT_EQ(h.reports.back()["attempt"], 2);
    }
}

TEST(ExpressionMapTransfer, ARetryableFailureOnTheThirdAttemptFailsTheJob) {
    Harness h;
    h.transfer.queue({payload("A.plist", 10)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    h.transfer.tick(1.0);
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    EXPECT_EQ(h.reports.back()["attempt"], 3);
    h.transfer.tick(2.0);
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    EXPECT_FALSE(h.transfer.busy());
    EXPECT_EQ(h.reports.back()["failed"], nlohmann::json::array({"A.plist"}));
}

TEST(ExpressionMapTransfer, IgnoresOtherMessagesAndShortAcknowledgements) {
    Harness h;
    h.transfer.queue({payload("A.plist", 20000)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    EXPECT_FALSE(h.transfer.receive(Message("/quillweave/other", {id, std::string("ok")})));
    EXPECT_TRUE(h.transfer.receive(Message("/quillweave/articulationset/import/ack", {id, std::string("ok"), std::string("x")})));
    EXPECT_TRUE(h.transfer.busy());
    // Strings are read in order, other kinds skipped: string, int, string, string, string.
    EXPECT_TRUE(h.transfer.receive(Message("/quillweave/articulationset/import/ack",
                                           {id, 5, std::string("ok"), std::string("x"), std::string("")})));
    // A success while packets are still queued ends the job and drops them.
    EXPECT_FALSE(h.transfer.busy());
    EXPECT_TRUE(h.transfer.tick(1.0).empty());
}

TEST(ExpressionMapTransfer, CancelReportsEveryUnfinishedJobAsFailed) {
    Harness h;
    h.transfer.cancel();
    EXPECT_TRUE(h.reports.empty());

    h.transfer.queue({payload("F.plist", 10), payload("A.plist", 10), payload("B.plist", 10), payload("C.plist", 10)},
                     ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    h.transfer.receive(h.ack(id, "no"));
    h.transfer.tick(1.0);
    h.transfer.cancel();
    EXPECT_EQ(h.reports.back(), (nlohmann::json{{"complete", true},
                                                {"imported", 0},
                                                {"failed", {"F.plist", "B.plist", "C.plist", "A.plist"}},
                                                {"message", "Import stopped because the iPad connection changed."}}));
    EXPECT_FALSE(h.transfer.busy());
    EXPECT_TRUE(h.transfer.tick(100.0).empty());
}
