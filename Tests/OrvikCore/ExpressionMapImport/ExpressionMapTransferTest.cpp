/*
 * Exercises the import transfer from choosing paths to the final report, with time passed in as
 * plain numbers so that no test sleeps. A preview expands paths into planned banks and hands out a
 * token; start exchanges that token for queued jobs. After that, tick returns the packets to send
 * and receive takes the acknowledgements, while progress and the final result arrive through
 * onResult. Most tests drive this loop through Harness, which records the reports and answers with
 * the id found in the sent packets. The preview tests work on real files in scratch folders, the
 * last one on a whole corpus of maps.
 */
#include "ExpressionMapTransfer.hpp"

#include "ArticulationSetImportFiles.hpp"
#include "ArticulationSetImportPlanner.hpp"
#include "BinaryPropertyLists.hpp"
#include "CubaseExpressionMapBridge.hpp"
#include "ExpressionMapCorpus.hpp"
#include "ImportFixtures.hpp"
#include "MappingWorkspaceError.hpp"
#include "PropertyListReader.hpp"
#include "ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ExpressionMapTransferTestFile {

namespace {

using Message = OSCMessage;

// Fills the payload with one-byte characters, so the chunk count follows directly from textBytes:
// 54001 gives nine chunks of 6000 bytes and one of a single byte. The remaining fields are fixed,
// which lets the begin and end packets be compared as literals.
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
        // The callback captures this, so a Harness has to stay where it was constructed; a copy or
        // a moved object would still report into the old one.
        transfer.onResult = [this](const nlohmann::json& report) { reports.push_back(report); };
    }

    // The id is the first argument of the packets. An empty tick makes at(0) throw, so a test that
    // expected packets fails here instead of reading past the end.
    std::string currentId(const std::vector<Message>& sent) const { return std::get<std::string>(sent.at(0).arguments.at(0)); }

    // The transfer reads id, status, file name and message by position, all as strings, so the
    // order here matters. The file name is a fixed text that matches none of the queued files, and
    // the acknowledgements still take effect: the id decides which job is meant.
    Message ack(const std::string& id, const std::string& status, const std::string& message = "") {
        return Message("/quillweave/articulationset/import/ack",
                       {id, status, std::string("file.plist"), message});
    }
};

// Keeps what follows the last slash, so "/quillweave/articulationset/import/begin" becomes "begin"
// and a tick can be compared as a short list.
std::vector<std::string> addresses(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.address.substr(message.address.rfind('/') + 1));
    return out;
}

namespace fs = std::filesystem;

// Expected for a preview requested while jobs are unfinished, for an empty list of paths, and for
// more than 256 paths.
const std::string busyMessage = "Finish the current import, then choose up to 256 expression maps or one folder.";
// Expected when the number of paths is acceptable but the banks found under them exceed the count
// or the total size.
const std::string tooMuchMessage = "Import up to 256 maps and 32 MB at a time.";
// Expected for an unknown, used, replaced or cancelled token, and also for a destination name that
// start does not know.
const std::string expiredMessage = "The import preview expired. Choose the expression maps again.";

std::string utf8(const fs::path& path) { return Files::utf8FromPath(path); }

// The sentence of the MappingWorkspaceError the call throws; "" (and a failure) for anything else.
template <typename Call> std::string refusal(Call call) {
    try {
        call();
        ADD_FAILURE() << "accepted";
    } catch (const MappingWorkspaceError& error) {
        return error.description;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return {};
}

// Two Strings banks sharing the group Studio Chamber Strings, and one Other bank.
struct PreviewFolder : ScratchFolder {
    PreviewFolder() : ScratchFolder("Transfer/Expression Maps") {
        // The three articulations cover different inputs: a name with an integer note, no name
        // with an empty Output, and a note given as a date. The expected preview turns the second
        // into "Articulation" with note 0 and keeps the date as text.
        add("Studio Chamber/Violins.plist",
            "<plist><dict><key>Name</key><string>Violins</string><key>Articulations</key><array>"
            "<dict><key>Name</key><string>Legato</string><key>Output</key><array><dict><key>MB1</key>"
            "<integer>24</integer></dict></array></dict>"
            "<dict><key>Output</key><array/></dict>"
            "<dict><key>Name</key><string>Pizz</string><key>Output</key><array><dict><key>MB1</key>"
            "<date>2024-02-29T12:30:05Z</date></dict></array></dict>"
            "</array></dict></plist>");
        add("Studio Chamber/Violas.expressionmap", oneSlotExpressionMap("Spicc. (short) &amp; light", 30));
        add("Misc.plist", "<plist><array/></plist>");
    }
    std::string path() const { return utf8(root); }
};

// The begin message of every job the transfer sends, each job acknowledged as a success.
std::vector<Message> beginsOfEveryJob(Harness& h) {
    std::vector<Message> begins;
    // The clock moves by one per pass, and the limit of 1000 ends the loop if a job never
    // finishes. The transfer must be driven from here alone, because the first packet of a
    // non-empty tick is taken to be a begin.
    for (double now = 0; h.transfer.busy() && now < 1000; now += 1) {
        std::vector<Message> sent = h.transfer.tick(now);
        if (sent.empty()) continue;
        begins.push_back(sent[0]);
        // Acknowledging right after the first tick ends the job even if packets are still queued,
        // so the next non-empty tick opens with the next job's begin.
        h.transfer.receive(h.ack(h.currentId(sent), "ok"));
    }
    return begins;
}

} // namespace

TEST(ExpressionMapTransfer, ChunksByUtf8BytesWithoutSplittingACharacter) {
    using Chunks = std::vector<std::string>;
    EXPECT_EQ(ExpressionMapTransfer::chunks(""), Chunks{});
    EXPECT_EQ(ExpressionMapTransfer::chunks(std::string(6000, 'a')), Chunks{std::string(6000, 'a')});
    EXPECT_EQ(ExpressionMapTransfer::chunks(std::string(6001, 'a')), (Chunks{std::string(6000, 'a'), "a"}));

    std::string twoByte;
    // 2999 two-byte characters make 5998 bytes, and the three-byte arrow brings the text to 6001.
    // A cut at 6000 would leave two bytes of the arrow in the first chunk, so the whole arrow
    // moves to the second and the first stays at 5998.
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
    // Queueing reports nothing; the first tick of a job does. Here "remaining" is 1 because it
    // counts the jobs waiting behind the current one, not the current one itself.
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0], (nlohmann::json{{"complete", false}, {"file", "Violins.plist"}, {"attempt", 1}, {"remaining", 1}}));

    std::string id = h.currentId(first);
    EXPECT_EQ(id.size(), 36u);
    // Begin carries the byte count and the chunk count, 54001 and 10, ahead of the placement
    // fields. The group UUID was parsed from lower case and is sent in upper case.
    EXPECT_EQ(first[0], Message("/quillweave/articulationset/import/begin",
                                {id, std::string("Violins.plist"), 54001, 10, std::string("workspaceOnly"),
                                 std::string("Strings"), std::string("0D2F1F6E-8A4B-4C1E-9A57-3B1E2F4D5C6A"),
                                 std::string("Studio Strings"), 2}));
    EXPECT_EQ(first[1], Message("/quillweave/articulationset/import/chunk", {id, 0, 10, std::string(6000, 'x')}));
    EXPECT_EQ(addresses(h.transfer.tick(1.0)), (std::vector<std::string>{"chunk", "chunk", "chunk", "chunk"}));
    std::vector<Message> last = h.transfer.tick(2.0);
    ASSERT_EQ(addresses(last), (std::vector<std::string>{"chunk", "chunk", "chunk", "end"}));
    // Chunk indexes start at 0, so the tenth chunk has index 9 and holds the one byte left after 9
    // times 6000.
    EXPECT_EQ(last[2], Message("/quillweave/articulationset/import/chunk", {id, 9, 10, std::string(1, 'x')}));
    EXPECT_EQ(last[3], Message("/quillweave/articulationset/import/end",
                               {id, std::string("Violins.plist"), std::string("workspaceOnly"), std::string("Strings"),
                                std::string("0D2F1F6E-8A4B-4C1E-9A57-3B1E2F4D5C6A"), std::string("Studio Strings"), 2}));
    // The wait started at the third tick.
    EXPECT_TRUE(h.transfer.tick(9.9).empty());

    EXPECT_TRUE(h.transfer.receive(h.ack(id, "OK")));
    // A success with another job waiting adds no report of its own; the next one comes when the
    // following tick starts that job.
    EXPECT_EQ(h.reports.size(), 1u);
    std::vector<Message> next = h.transfer.tick(10.0);
    EXPECT_EQ(addresses(next), (std::vector<std::string>{"begin", "chunk", "end"}));
    EXPECT_TRUE(h.transfer.receive(h.ack(h.currentId(next), "Success")));
    // The last acknowledgement produces the final report inside receive, without another tick.
    EXPECT_EQ(h.reports.back(),
              (nlohmann::json{{"complete", true}, {"imported", 2}, {"failed", nlohmann::json::array()},
                              {"message", "Imported 2 bank(s); 0 failed."}}));
    EXPECT_FALSE(h.transfer.busy());
}

TEST(ExpressionMapTransfer, ResendsOnTimeoutUpToThreeAttemptsThenStartsTheNextJobInTheSameTick) {
    Harness h;
    h.transfer.queue({payload("A.plist", 10), payload("B.plist", 10)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    // Ten bytes fit in one tick as begin, chunk and end, so the wait runs from 0.0. At 7.9 nothing
    // is due, and at exactly 8.0 the resend happens.
    EXPECT_TRUE(h.transfer.tick(7.9).empty());
    std::vector<Message> second = h.transfer.tick(8.0);
    EXPECT_EQ(h.currentId(second), id); // a resend keeps the job's id
    EXPECT_EQ(h.reports.back()["attempt"], 2);
    std::vector<Message> third = h.transfer.tick(16.0);
    EXPECT_EQ(h.reports.back()["attempt"], 3);
    // The third attempt went out at 16.0 and runs out at 24.0. No fourth follows: A.plist counts
    // as failed and this same tick already returns the packets of B.plist under a new id.
    std::vector<Message> next = h.transfer.tick(24.0);
    ASSERT_FALSE(next.empty());
    EXPECT_NE(h.currentId(next), id);
    EXPECT_EQ(h.reports.back(), (nlohmann::json{{"complete", false}, {"file", "B.plist"}, {"attempt", 1}, {"remaining", 0}}));

    // An acknowledgement of the ended job is used up and changes nothing.
    EXPECT_TRUE(h.transfer.receive(h.ack(id, "ok")));
    // "Rejected" is not one of the retryable messages, so B.plist fails on its first attempt, and
    // the summary lists both files in the order they failed.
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
    // The status is compared ignoring case but without trimming, which is why " ok" fails. After a
    // failed status, the message decides between a resend and a final failure, and its comparison
    // does respect case.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.transfer.queue({payload("A.plist", 10)}, ArticulationSetImportDestination::both);
        std::string id = h.currentId(h.transfer.tick(0.0));
        EXPECT_TRUE(h.transfer.receive(h.ack(id, row.status, row.message)));
        // With a single job the state tells the outcome: still busy means a resend is pending,
        // otherwise the final report's count is 1 for an import and 0 for a failure.
        std::string outcome = !h.transfer.busy() ? (h.reports.back()["imported"] == 1 ? "imported" : "failed") : "resent";
        EXPECT_EQ(outcome, row.outcome);
        if (outcome == "resent") {
            // No tick has run since the acknowledgement, so attempt 2 is announced by receive
            // itself.
            EXPECT_EQ(h.reports.back()["attempt"], 2);
        }
    }
}

TEST(ExpressionMapTransfer, ARetryableFailureOnTheThirdAttemptFailsTheJob) {
    Harness h;
    h.transfer.queue({payload("A.plist", 10)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    h.transfer.tick(1.0);
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    // The second refusal announces attempt 3, the last one allowed. The third refusal therefore
    // ends the job, although its message would otherwise ask for a resend.
    EXPECT_EQ(h.reports.back()["attempt"], 3);
    h.transfer.tick(2.0);
    h.transfer.receive(h.ack(id, "false", "Missing chunk 0"));
    EXPECT_FALSE(h.transfer.busy());
    EXPECT_EQ(h.reports.back()["failed"], nlohmann::json::array({"A.plist"}));
}

TEST(ExpressionMapTransfer, IgnoresOtherMessagesAndShortAcknowledgements) {
    Harness h;
    // 20000 bytes make four chunks, six packets with begin and end. The first tick sends four, so
    // two are still queued when the acknowledgements below arrive.
    h.transfer.queue({payload("A.plist", 20000)}, ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    EXPECT_FALSE(h.transfer.receive(Message("/quillweave/other", {id, std::string("ok")})));
    // Three strings are one too few. The message is still claimed as an acknowledgement, hence
    // true, but the job goes on; a different address returns false so that other receivers can be
    // tried.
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
    // Cancelling with nothing queued makes no report, so a connection change outside an import
    // stays silent.
    h.transfer.cancel();
    EXPECT_TRUE(h.reports.empty());

    h.transfer.queue({payload("F.plist", 10), payload("A.plist", 10), payload("B.plist", 10), payload("C.plist", 10)},
                     ArticulationSetImportDestination::both);
    std::string id = h.currentId(h.transfer.tick(0.0));
    // "no" is a failure without a retryable message, so F.plist is already finished as failed and
    // the next tick starts A.plist. Cancel then meets one failed, one running and two waiting
    // jobs.
    h.transfer.receive(h.ack(id, "no"));
    h.transfer.tick(1.0);
    h.transfer.cancel();
    // The failed list holds the earlier failure first, then the waiting jobs in queue order, and
    // the job that was running last.
    EXPECT_EQ(h.reports.back(), (nlohmann::json{{"complete", true},
                                                {"imported", 0},
                                                {"failed", {"F.plist", "B.plist", "C.plist", "A.plist"}},
                                                {"message", "Import stopped because the iPad connection changed."}}));
    EXPECT_FALSE(h.transfer.busy());
    // Time 100 is far beyond the wait of 8, so a job left behind by cancel would show up here as a
    // resend.
    EXPECT_TRUE(h.transfer.tick(100.0).empty());
}

TEST(ExpressionMapTransfer, PreviewDescribesThePlannedBanksUnderAFreshToken) {
    PreviewFolder folder;
    Harness h;
    nlohmann::json preview = h.transfer.preview({folder.path()});
    std::string token = preview["token"];
    EXPECT_TRUE(Uuid::parse(token).has_value());
    EXPECT_EQ(Uuid::parse(token)->upperText(), token);
    // The token differs from one preview to the next, so its form is checked above and it is
    // removed before the rest is compared as a whole.
    preview.erase("token");
    // Banks come ordered by section and then by name. Misc.plist holds no dictionary to take a
    // name from and shows its file name; it has no group either, which the plan line words as
    // "Ungrouped banks". The "&amp;" in the map arrives as a plain "&".
    nlohmann::json expected = {
        {"count", 3},
        {"hasGroups", true},
        {"plan", {"Other \u2192 Ungrouped banks (1 bank)", "Strings \u2192 Studio Chamber Strings (2 banks)"}},
        {"banks",
         {{{"name", "Misc.plist"}, {"section", "Other"}, {"group", ""}, {"articulations", nlohmann::json::array()}},
          {{"name", "Violas"},
           {"section", "Strings"},
           {"group", "Studio Chamber Strings"},
           {"articulations", {{{"name", "Spicc. (short) & light"}, {"note", 30}}}}},
          {{"name", "Violins"},
           {"section", "Strings"},
           {"group", "Studio Chamber Strings"},
           {"articulations",
            {{{"name", "Legato"}, {"note", 24}},
             {{"name", "Articulation"}, {"note", 0}},
             {{"name", "Pizz"}, {"note", "2024-02-29T12:30:05Z"}}}}}}}};
    EXPECT_EQ(preview, expected);

    // Repeated paths count once; a file alone is never grouped.
    nlohmann::json again = h.transfer.preview({folder.path(), folder.path()});
    EXPECT_EQ(again["count"], 3);
    EXPECT_NE(again["token"], token);
    // The limit applies to the paths as given, before repeats are dropped: 256 copies of one file
    // pass and count as one bank, while a 257th copy is refused.
    std::vector<std::string> copies(256, utf8(folder.root / "Misc.plist"));
    nlohmann::json single = h.transfer.preview(copies);
    EXPECT_EQ(single["count"], 1);
    EXPECT_EQ(single["hasGroups"], false);
    EXPECT_EQ(single["plan"], nlohmann::json::array({"Other \u2192 Ungrouped banks (1 bank)"}));

    copies.push_back(copies.front());
    EXPECT_EQ(refusal([&] { h.transfer.preview(copies); }), busyMessage);
    EXPECT_EQ(refusal([&] { h.transfer.preview({}); }), busyMessage);
    // A refused preview keeps the last one.
    EXPECT_NO_THROW(h.transfer.start(single["token"], "both", std::nullopt, true));
}

TEST(ExpressionMapTransfer, PreviewRefusesMoreThan256BanksOr32MegabytesInAll) {
    ScratchFolder folder("Transfer/Limits");
    for (const char* path : {"A", "B", "C"})
        for (int i = 0; i < 100; ++i) folder.add(std::string(path) + "/" + std::to_string(i) + ".plist");
    Harness h;
    // Two folders give 200 banks and pass. The third makes 300, above 256, though just three paths
    // were chosen, so the refusal is the one about the amount and not the one about the choice.
    EXPECT_EQ(h.transfer.preview({utf8(folder.root / "A"), utf8(folder.root / "B")})["count"], 200);
    EXPECT_EQ(refusal([&] {
                  h.transfer.preview({utf8(folder.root / "A"), utf8(folder.root / "B"), utf8(folder.root / "C")});
              }),
              tooMuchMessage);

    // Eight files of 4194304 bytes add up to 33554432, exactly 32 MB, which is still accepted. The
    // one-byte file then passes the limit by the smallest possible amount.
    for (int i = 0; i < 8; ++i) folder.add("Large/" + std::to_string(i) + ".plist", plistOfSize(4194304));
    folder.add("One byte.plist", "x");
    EXPECT_EQ(h.transfer.preview({utf8(folder.root / "Large")})["count"], 8);
    EXPECT_EQ(refusal([&] { h.transfer.preview({utf8(folder.root / "Large"), utf8(folder.root / "One byte.plist")}); }),
              tooMuchMessage);
    // A binary list is converted within what the batch may still take; passing that gave the per-path
    // text "Import up to 32 MB of expression maps at a time." in place of the preview's own.
    folder.add("Binary.plist", BinaryPropertyLists::expanding(2, 2));
    EXPECT_EQ(refusal([&] {
                  h.transfer.preview({utf8(folder.root / "Large"), utf8(folder.root / "Binary.plist")});
              }),
              tooMuchMessage);
}

// A planner error passes on unchanged and keeps the earlier preview; a bank whose property list cannot
// be read fails after the new preview has replaced it.
TEST(ExpressionMapTransfer, PreviewPassesOnThePlannersErrors) {
    PreviewFolder folder;
    Harness h;
    std::string token = h.transfer.preview({folder.path()})["token"];
    EXPECT_THROW(h.transfer.preview({folder.path(), utf8(folder.root / "missing")}), ArticulationSetImportFiles::PlanningError);
    folder.add("Broken.expressionmap", "<InstrumentMap>");
    EXPECT_THROW(h.transfer.preview({folder.path()}), CubaseExpressionMapBridge::ImportError);
    // As long as the broken map is in the folder, the preview is refused because of it, so it has
    // to go before the unreadable list can be reached.
    fs::remove(folder.root / "Broken.expressionmap");
    folder.add("Unreadable.plist", "not a property list");
    EXPECT_THROW(h.transfer.preview({folder.path()}), PropertyListReader::Error);
    EXPECT_EQ(refusal([&] { h.transfer.start(token, "both", std::nullopt, true); }), expiredMessage);
}

TEST(ExpressionMapTransfer, StartQueuesThePreviewedBanksWithTheChosenOptions) {
    PreviewFolder folder;
    Harness h;
    std::string token = h.transfer.preview({folder.path()})["token"];
    // Destination names are matched by case, and an unknown one gives the same sentence as a wrong
    // token. Neither refusal uses up the preview, since the same token is accepted two calls
    // later.
    EXPECT_EQ(refusal([&] { h.transfer.start(token, "Both", std::nullopt, true); }), expiredMessage);
    EXPECT_EQ(refusal([&] { h.transfer.start("other", "both", std::nullopt, true); }), expiredMessage);
    h.transfer.start(token, "workspaceOnly", std::nullopt, false);
    EXPECT_TRUE(h.reports.empty());
    // A token works once; a second start would otherwise queue the same banks again.
    EXPECT_EQ(refusal([&] { h.transfer.start(token, "workspaceOnly", std::nullopt, false); }), expiredMessage);
    // Queued, not yet started: no new preview.
    EXPECT_EQ(refusal([&] { h.transfer.preview({folder.path()}); }), busyMessage);

    // Begin: id, file, bytes, chunks, destination, section, group UUID, group name, order.
    auto fields = [](const Message& begin) {
        const auto& a = begin.arguments;
        return std::make_tuple(std::get<std::string>(a[1]), std::get<std::string>(a[4]), std::get<std::string>(a[5]),
                               std::get<std::string>(a[6]).empty(), std::get<std::string>(a[7]), std::get<int32_t>(a[8]));
    };
    // Finishing all jobs here also frees the transfer; the second preview below would be refused
    // while any were left.
    std::vector<Message> begins = beginsOfEveryJob(h);
    ASSERT_EQ(begins.size(), 3u);
    // With groups turned off, the UUID and the name are both empty while the inferred sections
    // stay. Order restarts in each section: Misc is 0 in Other, Violas and Violins are 0 and 1 in
    // Strings. The expression map is sent under a .plist name.
    EXPECT_EQ(fields(begins[0]), std::make_tuple("Misc.plist", "workspaceOnly", "Other", true, "", 0));
    EXPECT_EQ(fields(begins[1]), std::make_tuple("Violas.plist", "workspaceOnly", "Strings", true, "", 0));
    EXPECT_EQ(fields(begins[2]), std::make_tuple("Violins.plist", "workspaceOnly", "Strings", true, "", 1));
    EXPECT_EQ(h.reports.back()["message"], "Imported 3 bank(s); 0 failed.");

    // A section replaces the inferred ones and numbers the banks in preview order; groups kept.
    token = h.transfer.preview({folder.path()})["token"];
    h.transfer.start(token, "both", "Brass", true);
    begins = beginsOfEveryJob(h);
    ASSERT_EQ(begins.size(), 3u);
    // One section for all banks makes the order run on as 0, 1, 2. Misc has no group of its own,
    // so keeping groups still leaves its fields empty.
    EXPECT_EQ(fields(begins[0]), std::make_tuple("Misc.plist", "both", "Brass", true, "", 0));
    EXPECT_EQ(fields(begins[1]), std::make_tuple("Violas.plist", "both", "Brass", false, "Studio Chamber Strings", 1));
    EXPECT_EQ(fields(begins[2]), std::make_tuple("Violins.plist", "both", "Brass", false, "Studio Chamber Strings", 2));
    // Banks of the same group must carry the same UUID, as fields() compares just its presence.
    EXPECT_EQ(begins[1].arguments[6], begins[2].arguments[6]);
}

TEST(ExpressionMapTransfer, CancelDiscardsThePreview) {
    PreviewFolder folder;
    Harness h;
    std::string token = h.transfer.preview({folder.path()})["token"];
    // No job was queued, so cancel has nothing to report, yet it still drops the preview and its
    // token.
    h.transfer.cancel();
    EXPECT_TRUE(h.reports.empty());
    EXPECT_EQ(refusal([&] { h.transfer.start(token, "both", std::nullopt, true); }), expiredMessage);
}

// The corpus as published has no remote keys: the folder and every file alone are refused as having no
// playable notes. With remote keys assigned, the whole folder previews as one bank per map, each named
// slot an articulation with its note, names with their spaces and punctuation as written.
TEST(ExpressionMapTransfer, PreviewsTheWholeCorpus) {
    const fs::path corpus = Files::pathFromUtf8(std::string(ORVIK_TEST_DATA_DIR) + "/ExpressionMaps");
    std::vector<fs::path> files = ExpressionMapCorpus::files(corpus);
    ASSERT_EQ(files.size(), 168u);
    Harness h;
    // Any other kind of exception leaves the lambda and fails the test, so a map refused for a
    // different reason does not pass unnoticed.
    auto refusedAsUnplayable = [&](const fs::path& path) {
        try {
            h.transfer.preview({utf8(path)});
            ADD_FAILURE() << "previewed";
        } catch (const CubaseExpressionMapBridge::ImportError& error) {
            EXPECT_EQ(error.value(), CubaseExpressionMapBridge::ImportError::Case::noPlayableSlots);
        }
    };
    refusedAsUnplayable(corpus);
    for (const auto& file : files) {
        SCOPED_TRACE(utf8(file));
        refusedAsUnplayable(file);
    }

    ScratchFolder copy("Transfer/Corpus/Expression Maps");
    ASSERT_EQ(ExpressionMapCorpus::writeAssignedCopy(corpus, copy.root), 168u);
    nlohmann::json preview = h.transfer.preview({utf8(copy.root)});
    ASSERT_EQ(preview["count"], 168);
    EXPECT_EQ(preview["hasGroups"], true);

    std::vector<nlohmann::json> expected, actual;
    for (const auto& file : files) {
        // The expected banks are scanned from the source files and not taken from the preview. A
        // map without a name of its own goes by its file name without the extension.
        ExpressionMapCorpus::Scanned scanned = ExpressionMapCorpus::scan(Files::read(file));
        nlohmann::json articulations = nlohmann::json::array();
        for (const auto& slot : ExpressionMapCorpus::playable(scanned))
            articulations.push_back({{"name", slot.name}, {"note", slot.note}});
        std::string name = scanned.mapName.empty() ? utf8(file.stem()) : scanned.mapName;
        expected.push_back({{"name", name}, {"articulations", articulations}});
    }
    size_t hyperion = 0;
    for (const auto& bank : preview["banks"]) {
        actual.push_back({{"name", bank["name"]}, {"articulations", bank["articulations"]}});
        EXPECT_NE(std::find(std::begin(ArticulationSetImportPlanner::sectionNames),
                            std::end(ArticulationSetImportPlanner::sectionNames), bank["section"].get<std::string>()),
                  std::end(ArticulationSetImportPlanner::sectionNames));
        if (bank["group"] == "Soundiron Hyperion Elements Strings") ++hyperion;
    }
    // The preview orders banks by section while the expected list follows the file order, so both
    // are sorted by their JSON text before being compared.
    auto byText = [](const nlohmann::json& a, const nlohmann::json& b) { return a.dump() < b.dump(); };
    std::sort(expected.begin(), expected.end(), byText);
    std::sort(actual.begin(), actual.end(), byText);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(hyperion, 5u);
    // Makes sure that the corpus really has bank names with such punctuation, since the comparison
    // above would prove nothing about it otherwise.
    EXPECT_TRUE(std::any_of(actual.begin(), actual.end(), [](const nlohmann::json& bank) {
        return bank["name"].get<std::string>().find_first_of("()&-+,'") != std::string::npos;
    }));

    size_t planned = 0;
    for (const auto& line : preview["plan"]) {
        std::string text = line;
        // Reads the count at the end of a plan line: from "(2 banks)" stoul takes 2 and stops at
        // the blank. Searching from the back skips brackets inside a group name. The sum shows
        // that the plan covers every bank.
        planned += std::stoul(text.substr(text.rfind('(') + 1));
    }
    EXPECT_EQ(planned, 168u);
}

} // namespace ExpressionMapTransferTestFile
