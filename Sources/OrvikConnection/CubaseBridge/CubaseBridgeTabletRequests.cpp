#include "CubaseBridge.hpp"

#include "EventLog.hpp"
#include "MappingWorkspaceError.hpp"
#include "Unicode/UnicodeTables.hpp"
#include "Unicode/UnicodeText.hpp"

namespace {

// The number of user-perceived characters, counted up to `limit` + 1. A new character starts at every
// code point except marks, the zero-width joiner and what it joins, emoji modifiers, the second regional
// indicator of a flag and the line feed of CR LF: the extended grapheme cluster rules as far as request
// identifiers (ASCII or plain text from the tablet) need them.
size_t characterCount(const std::string& text, size_t limit) {
    using UnicodeTables::GeneralCategory;
    size_t count = 0;
    char32_t previous = 0;
    bool flagOpen = false;
    for (char32_t c : UnicodeText::decodeUtf8Replacing(text)) {
        GeneralCategory category = UnicodeTables::generalCategory(UnicodeTables::characterProperties(c));
        bool mark = category == GeneralCategory::nonspacingMark || category == GeneralCategory::spacingMark ||
                    category == GeneralCategory::enclosingMark;
        bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        bool extends = count > 0 && (mark || c == 0x200D || previous == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
                                     (c == '\n' && previous == '\r') || (regional && flagOpen));
        flagOpen = regional && !(extends && flagOpen);
        if (!extends && ++count > limit) return count;
        previous = c;
    }
    return count;
}

bool usableIdentifier(const std::string& text) {
    return !text.empty() && characterCount(text, CubaseBridge::longestRequestIdentifier) <=
                                CubaseBridge::longestRequestIdentifier;
}

} // namespace

OSCMessage CubaseBridge::navigationResult(const std::string& request, const std::string& bank, bool success,
                                          const std::string& reason, int64_t index, const std::string& name) {
    return OSCMessage("/quillweave/navigation/direct/result",
                      {request, bank, int32_t(success ? 1 : 0), static_cast<int32_t>(index), name, reason});
}

bool CubaseBridge::receiveOSC(const OSCMessage& message, double now) {
    eventTime_ = now;
    if (imports_.receive(message)) return true;
    std::vector<std::string> strings;
    for (const OSCMessage::Argument& argument : message.arguments) {
        if (const auto* text = std::get_if<std::string>(&argument)) strings.push_back(*text);
    }
    const std::string& address = message.address;
    // The tablet's mapping requests are answered at once from the rows in memory: a save that fails later
    // puts back the rows it could not keep, and that correction is published like any change.
    if (address == "/quillweave/project/assignments/request") {
        if (!strings.empty() && usableIdentifier(strings[0])) {
            lastAssignmentRequest_ = strings[0];
            assignmentSignature_.clear();
        }
        return true;
    }
    if (address == "/quillweave/orvik/mapping/query") {
        if (!strings.empty()) tell(strings[0]);
        return true;
    }
    if (address == "/quillweave/bank/orvik/learn") {
        learn(strings, now);
        return true;
    }
    if (address == "/quillweave/navigation/direct/select") {
        navigate(strings, now);
        return true;
    }
    return false;
}

void CubaseBridge::learn(const std::vector<std::string>& strings, double now) {
    try {
        std::optional<CubaseProjectSession::Selection> selection = session_.selection(now);
        if (strings.size() < 3 || !selection)
            throw MappingWorkspaceError("Select a current Cubase track before learning an iPad bank.");
        const std::string& bank = strings.size() >= 7 ? strings[2] : strings[1];
        mappings_.assign(bank, {selection->index});
    } catch (const std::exception& error) {
        log("learn-error", {{"error", error.what()}});
    }
}

void CubaseBridge::navigate(const std::vector<std::string>& strings, double now) {
    if (strings.size() < 2 || !usableIdentifier(strings[0]) || strings[1].empty()) return;
    const std::string& request = strings[0];
    const std::string& bank = strings[1];
    // Set once the session holds the request as pending.
    bool selecting = false;
    try {
        if (!directNavigation) throw MappingWorkspaceError("Direct navigation is disabled in Orvik.");
        std::optional<MappingWorkspace::NavigationTarget> target = mappings_.navigationTarget(bank);
        if (!target) throw MappingWorkspaceError("This bank has no current mapping in the Cubase project.");
        navigationBanks_[request] = bank;
        if (std::optional<nlohmann::json> frame = session_.select(target->index, target->name, request, now)) {
            selecting = true;
            send(*frame);
        }
    } catch (const std::exception& error) {
        // The reply below is the request's only one: the session must not time it out later as well.
        if (selecting) session_.abandon(request);
        navigationBanks_.erase(request);
        outgoing_.push_back(navigationResult(request, bank, false, error.what()));
    }
}
