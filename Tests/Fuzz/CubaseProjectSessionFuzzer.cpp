// Plays the script's side of a conversation and the bridge's side of the project session at once. The
// input is records separated by "\n": a control byte, then the record's bytes. The control byte's low four
// bits advance `now` by sixteenths of a second; its high four bits choose the step:
//   0-7  receive the bytes as one script message ("$scope" stands for the scope of the last "bind", which
//        the input cannot know; "$epoch" for the epoch of the last "bind")
//   8    view a context made of the first three bytes (window or none, reference, count, whether the count
//        is only a lower bound, and foreground)
//   9    the shown window closed
//   A    select: row from the first byte; the row's current name when the second byte is even, else the
//        remaining bytes as the name
//   B    the peer changed: clearPeerNavigation
//   C    the owner reopens the link: the session's successor (`reopened`) replaces it, shown the context
//   E    3 s pass first, then receive as 0-7
// Every record ends with a tick and the taking of the navigation outcomes.
// Invariants: a reader that has read every payload before reads each as reading it alone does (a list sent
// again is read from the bytes before it only); every payload is counted once, as received only when it is
// one strictly valid JSON object with a text "event" and "version" 1; the session sends only "bind" (the same
// scope no more than once a second) and "refresh" (only for a pulse of the last bound scope, no more than
// once a second since the window last closed), each with exactly its three keys, and "select" with exactly
// its six, all encoding as one frame that decodes back to them; "select" is returned only for a row that
// holds that name in the current track list, and a refused one changes nothing; a current track list has rows
// 1 to n with names that are not blank; a fresh selection names a row of it; a tempo lies from 1 to 1000; a
// closed window, a changed one or a reopened link leaves no list, selection or tempo; every request ends at
// most once, never after its deadline has passed a tick, after the peer changed or the link was reopened, and
// succeeds only when its target is the fresh selection; while a request is pending, its target is not the
// fresh selection; a session that sent "bind" does not wait for a witnessed activation. The scopes come from
// a counter (RemoteConversationFuzzing).
#include "CubaseProjectSession.hpp"
#include "CubaseRemoteProtocol.hpp"
#include "MappingWorkspaceError.hpp"
#include "RemoteConversationFuzzing.hpp"
#include "Unicode/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
namespace Protocol = CubaseRemoteProtocol;
using Selection = CubaseProjectSession::Selection;

using RemoteConversationFuzzing::HostMessages;
using RemoteConversationFuzzing::require;
using RemoteConversationFuzzing::requireEncodes;

class Conversation {
public:
    Conversation() { session_.view(std::nullopt, now_); }

    void control(uint8_t byte) {
        if (byte >> 4 == 0xE) now_ += 3.0;
        now_ += (byte & 0x0F) / 16.0;
    }

    void receive(std::string data) {
        data = host_.script(std::move(data));
        requireReadAlike(data);
        int64_t received = session_.receivedFrames();
        std::vector<json> sent = session_.receive(data, now_);
        std::optional<json> message = HostMessages::protocolMessage(data);
        require(session_.receivedFrames() == received + (message ? 1 : 0));
        host_.received(sent, message, now_);
        takeResults();
    }

    void view(std::string_view bytes) {
        auto at = [&](size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : uint8_t(0); };
        std::optional<WindowsProjectContext> context;
        if (at(0) % 4 != 0) {
            std::string window = "1000:2026-12-14T10:00:00Z:0x" + std::to_string(at(0) % 4);
            std::string reference = "name:Project " + std::to_string(at(1) % 3);
            context.emplace(reference, window, "Project", std::nullopt, 1 + at(2) % 3, at(2) & 0x80,
                            at(2) & 0x40);
        }
        bool dropped = !sameWindowAndReference(context);
        session_.view(context, now_);
        context_ = context;
        if (dropped) requireNothingReceived();
        takeResults();
    }

    void windowClosed() {
        session_.observedWindowClosed();
        context_.reset();
        host_.forgetRefresh();
        requireNothingReceived();
        takeResults();
    }

    void select(std::string_view bytes) {
        int64_t index = bytes.empty() ? 1 : static_cast<uint8_t>(bytes[0]) % 6;
        std::string name(bytes.size() > 2 ? bytes.substr(2) : std::string_view());
        std::optional<CubaseSessionGate::Rows> rows = session_.snapshot(now_);
        if (bytes.size() > 1 && bytes[1] % 2 == 0 && rows && rows->count(index)) name = rows->at(index);
        std::string request = "r" + std::to_string(++requests_);

        std::optional<json> sent;
        try {
            sent = session_.select(index, name, request, now_);
        } catch (const MappingWorkspaceError& error) {
            require(error.description == Protocol::trackNotCaptured);
            require(session_.takeNavigationResults().empty()); // refused: nothing ended
            return;
        }
        require(rows && rows->count(index) && UnicodeText::canonicallyEqual(rows->at(index), name));
        require(context_.has_value());
        open_[request] = {index, name};
        deadline_[request] = now_ + Protocol::navigationDeadline;
        if (sent) {
            require(sent->is_object() && sent->size() == 6);
            require(sent->value("event", json()) == "select");
            require(Protocol::sameText(Protocol::text(*sent, "scope"), host_.scope()));
            require(Protocol::text(*sent, "epoch") == host_.epoch());
            require(Protocol::integer(*sent, "index") == index && Protocol::text(*sent, "name") == name);
            require(Protocol::text(*sent, "request") == request);
            requireEncodes(*sent);
        } else {
            require(session_.selection(now_) == (Selection{index, name}));
        }
        takeResults();
    }

    void peerChanged() {
        session_.clearPeerNavigation();
        open_.clear();
        require(session_.takeNavigationResults().empty());
    }

    // The session's pending request and untaken outcomes go with it, unreported.
    void reopen() {
        session_ = session_.reopened();
        session_.view(context_, now_);
        open_.clear();
        host_.forgetRefresh();
        requireNothingReceived();
        require(session_.takeNavigationResults().empty());
    }

    void tick() {
        if (host_.ticked(session_.tick(now_), now_))
            require(context_.has_value() && !session_.awaitsWitnessedActivation());
        takeResults();
        for (const auto& [request, target] : open_)
            require(now_ < deadline_.at(request));
    }

private:
    bool sameWindowAndReference(const std::optional<WindowsProjectContext>& context) const {
        if (!context || !context_) return !context && !context_;
        return context->windowKey() == context_->windowKey() && context->reference() == context_->reference();
    }

    // A reader that has read every message before gives what reading this one alone gives (which it does
    // itself unless it takes the rows of a list read before).
    void requireReadAlike(std::string_view data) {
        std::optional<Protocol::Message> read = reader_.read(data);
        if (!reader_.tookHeldRows()) return;
        std::optional<Protocol::Message> alone = Protocol::read(data);
        require(read.has_value() == alone.has_value());
        if (!read) return;
        require(read->value == alone->value && read->tracks.has_value() == alone->tracks.has_value());
        if (read->tracks)
            require(read->tracks->rows == alone->tracks->rows &&
                    read->tracks->complete == alone->tracks->complete);
    }

    void requireNothingReceived() const {
        require(!session_.snapshot(now_) && !session_.selection(now_) && !session_.tempo(now_));
    }

    // Each outcome ends one open request, which must have been started and not ended before.
    void takeResults() {
        std::optional<Selection> fresh = session_.selection(now_);
        for (const CubaseProjectSession::NavigationResult& result : session_.takeNavigationResults()) {
            auto open = open_.find(result.request);
            require(open != open_.end());
            require(result.index == open->second.index && result.name == open->second.name);
            if (result.success) {
                require(result.reason == Protocol::confirmedSelection || result.reason == Protocol::alreadySelected);
                require(fresh == open->second);
            }
            open_.erase(open);
        }
        require(open_.size() <= 1);
        for (const auto& [request, target] : open_)
            require(fresh != target);
        check();
    }

    void check() const {
        std::optional<CubaseSessionGate::Rows> rows = session_.snapshot(now_);
        if (rows) {
            require(host_.scope().has_value() && context_.has_value());
            require(!rows->empty() && rows->size() <= Protocol::maximumTracks);
            require(rows->begin()->first == 1 && rows->rbegin()->first == int64_t(rows->size()));
            for (const auto& [index, name] : *rows)
                require(!UnicodeText::trimWhiteSpace(name).empty());
        }
        if (std::optional<Selection> selection = session_.selection(now_)) {
            require(rows.has_value());
            auto row = rows->find(selection->index);
            require(row != rows->end() && UnicodeText::canonicallyEqual(row->second, selection->name));
        }
        if (std::optional<double> tempo = session_.tempo(now_))
            require(*tempo >= Protocol::minimumTempo && *tempo <= Protocol::maximumTempo);
    }

    double now_ = 0;
    CubaseProjectSession session_;
    Protocol::TrackListReader reader_;
    std::optional<WindowsProjectContext> context_;
    HostMessages host_;
    int64_t requests_ = 0;
    std::map<std::string, Selection> open_;
    std::map<std::string, double> deadline_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Conversation conversation;
    RemoteConversationFuzzing::forEachRecord(data, size, [&](uint8_t control, std::string_view bytes) {
        conversation.control(control);
        switch (control >> 4) {
        case 0x8: conversation.view(bytes); break;
        case 0x9: conversation.windowClosed(); break;
        case 0xA: conversation.select(bytes); break;
        case 0xB: conversation.peerChanged(); break;
        case 0xC: conversation.reopen(); break;
        default: conversation.receive(std::string(bytes)); break;
        }
        conversation.tick();
    });
    return 0;
}
