// The front end's mapping state and the Auto Assign estimates it lists, as trees (state, estimateState) and
// as the compact texts the host publishes (stateText, writeEstimates): in a file of their own because the
// texts are written straight from the tables, member by member in the order JsonWriter gives the trees',
// and each must be read beside its tree to keep the two the same.
#include "MappingWorkspace.hpp"

#include "Files.hpp"
#include "Json/JsonWriter.hpp"
#include "Unicode/UnicodeText.hpp"
#include "WindowsProjectIdentity.hpp"

#include <bit>
#include <unordered_map>

namespace {

// The name a mapped row without a stored name is shown under, followed by its row.
const char* const placeholderPrefix = "Track ";

} // namespace

nlohmann::json MappingWorkspace::state() const {
    nlohmann::json result = {{"revision", revision_},
                             {"rows", nlohmann::json::array()},
                             {"canRecover", active_ && active_->canRecoverBackup()},
                             {"captureAvailable", live_.has_value()},
                             {"projectLinked", projectReference_ && !WindowsProjectIdentity::isTemporary(*projectReference_)}};
    if (projectReference_) {
        result["project"] = *projectReference_;
        result["projectName"] = WindowsProjectIdentity::displayName(*projectReference_);
    }
    if (!active_) {
        // A profile of another project is not opened; the front end shows why and offers import or clear.
        if (refusal_ && projectReference_) {
            result["profilePath"] = Files::utf8FromPath(location(*projectReference_));
            result["requiresReview"] = true;
            result["recovery"] = *refusal_;
        }
        return result;
    }
    result["profilePath"] = Files::utf8FromPath(active_->fileURL());
    result["requiresReview"] = active_->projectPath() != projectReference_;
    result["estimates"] = estimateState();
    if (projectReference_)
        if (RepairState* state = repairState(*projectReference_); state && state->hold)
            result["structuralReview"] = *state->hold;
    if (active_->recoveryMessage()) result["recovery"] = *active_->recoveryMessage();

    nlohmann::json& rows = result["rows"];
    for (int64_t row : active_->allMappedIndices()) {
        std::optional<std::string> stored = active_->name(row);
        std::optional<std::string> current;
        if (live_)
            if (auto found = live_->find(row); found != live_->end()) current = found->second;
        nlohmann::json entry = {{"index", row},
                                {"name", stored.value_or(placeholderPrefix + std::to_string(row))},
                                {"inSync", current == stored},
                                {"channel", active_->channel(row).value_or(1)},
                                {"eventType", active_->eventType(row).value_or(MappingEventType::programChange).rawValue()}};
        if (current) entry["currentName"] = *current;
        if (auto pc = active_->pc(row)) entry["programChange"] = *pc;
        if (auto note = active_->note(row)) entry["note"] = *note;
        if (std::optional<OSCBankOrvikMapping> link = active_->oscBankOrvikMapping(row)) {
            entry["bankUUID"] = link->bankUUID;
            entry["bankName"] = link->bankName;
            if (link->groupUUID) entry["groupUUID"] = *link->groupUUID;
            if (link->groupName) entry["groupName"] = *link->groupName;
            if (link->sectionName) entry["sectionName"] = *link->sectionName;
            entry["bankAvailable"] = libraryIdentifiers_.contains(MappingStore::trimmed(link->bankUUID));
        }
        rows.push_back(std::move(entry));
    }
    return result;
}

std::string MappingWorkspace::stateText(std::vector<size_t>* memberStarts) const {
    // Members in ascending byte order, as JsonWriter writes state()'s tree.
    using Object = JsonWriter::Object;
    std::string out;
    // Room for a state somewhat larger than the last one, so that a full project's is written without
    // regrowing, also when a track or a link was added since: regrowing copies the whole text.
    out.reserve(stateTextSize_ + stateTextSize_ / 8);
    if (memberStarts) memberStarts->clear();
    Object top(out, memberStarts);
    top.boolean("canRecover", active_ && active_->canRecoverBackup());
    top.boolean("captureAvailable", live_.has_value());
    bool linked = projectReference_ && !WindowsProjectIdentity::isTemporary(*projectReference_);
    auto project = [&] {
        if (projectReference_) top.text("project", *projectReference_);
        top.boolean("projectLinked", linked);
        if (projectReference_) top.text("projectName", WindowsProjectIdentity::displayName(*projectReference_));
    };
    if (!active_) {
        bool refused = refusal_ && projectReference_;
        if (refused) top.text("profilePath", Files::utf8FromPath(location(*projectReference_)));
        project();
        if (refused) {
            top.text("recovery", *refusal_);
            top.boolean("requiresReview", true);
        }
        top.integer("revision", uint64_t(revision_));
        top.key("rows").append("[]");
        top.close();
        return out;
    }

    writeEstimates(top.key("estimates"));
    top.text("profilePath", Files::utf8FromPath(active_->fileURL()));
    project();
    if (active_->recoveryMessage()) top.text("recovery", *active_->recoveryMessage());
    top.boolean("requiresReview", active_->projectPath() != projectReference_);
    top.integer("revision", uint64_t(revision_));
    top.key("rows").push_back('[');
    writeStateRows(out);
    out.push_back(']');
    if (projectReference_)
        if (RepairState* state = repairState(*projectReference_); state && state->hold)
            top.text("structuralReview", *state->hold);
    top.close();
    stateTextSize_ = out.size();
    return out;
}

void MappingWorkspace::writeStateRows(std::string& out) const {
    using Object = JsonWriter::Object;
    const std::vector<int64_t> rows = active_->allMappedIndices();
    if (rows.empty()) return;
    const MappingProfileSnapshot& profile = active_->snapshot();
    // Each table is walked in step with the ascending rows: a search of every table for every row cost more
    // than writing the rows.
    const int64_t first = rows.front();
    auto walk = [first](const auto& table) { return std::pair(table.lower_bound(first), table.end()); };
    auto at = [](auto& cursor, int64_t row) {
        while (cursor.first != cursor.second && cursor.first->first < row)
            ++cursor.first;
        return cursor.first != cursor.second && cursor.first->first == row ? &cursor.first->second : nullptr;
    };
    static const Capture noCapture;
    auto names = walk(profile.trackIndexToName);
    auto liveNames = walk(live_ ? *live_ : noCapture);
    auto links = walk(*profile.oscBankOrvikMappingsByTrackIndex);
    auto channels = walk(profile.trackIndexToChannel);
    auto types = walk(profile.trackIndexToEventType);
    auto notes = walk(profile.trackIndexToNote);
    auto programs = walk(profile.trackIndexToPC);
    for (size_t position = 0; position < rows.size(); ++position) {
        const int64_t row = rows[position];
        if (position > 0) out.push_back(',');
        const std::string* stored = at(names, row);
        const std::string* current = at(liveNames, row);
        const OSCBankOrvikMapping* link = at(links, row);
        Object entry(out);
        if (link) {
            entry.boolean("bankAvailable",
                          libraryIdentifiers_.contains(UnicodeText::trimWhiteSpace(link->bankUUID)));
            entry.text("bankName", link->bankName);
            entry.text("bankUUID", link->bankUUID);
        }
        const int64_t* channel = at(channels, row);
        entry.integer("channel", channel ? *channel : int64_t(1));
        if (current) entry.text("currentName", *current);
        const MappingEventType* type = at(types, row);
        entry.text("eventType", (type ? *type : MappingEventType::programChange).rawValue());
        if (link && link->groupName) entry.text("groupName", *link->groupName);
        if (link && link->groupUUID) entry.text("groupUUID", *link->groupUUID);
        entry.boolean("inSync", current && stored ? *current == *stored : current == stored);
        entry.integer("index", row);
        if (stored)
            entry.text("name", *stored);
        else
            entry.text("name", placeholderPrefix + std::to_string(row));
        if (const int64_t* note = at(notes, row)) entry.integer("note", *note);
        if (const int64_t* pc = at(programs, row)) entry.integer("programChange", *pc);
        if (link && link->sectionName) entry.text("sectionName", *link->sectionName);
    }
}

// The Auto Assign estimates.

namespace {

// What the candidates of one state share, written once: by target, a candidate's text up to its confidence
// and from there up to its reason; by the bits of a confidence, its number (the rules give a few
// confidences); and the last reason written (most candidates of a pass give one of a few reasons).
struct CandidateText {
    std::string bank;
    std::string rest;
};
struct CandidateTexts {
    std::unordered_map<const AutoAssignTarget*, CandidateText> byTarget;
    std::unordered_map<uint64_t, std::string> confidences;
    std::optional<std::string> reason;
    std::string reasonText;
};

// A bound of the estimates' list's length for most libraries (a longer one is written all the same).
size_t estimatesRoom(const std::vector<EstimatedAutoAssignMatch>& estimates) {
    size_t room = 2;
    for (const EstimatedAutoAssignMatch& estimate : estimates)
        room += estimate.candidates().size() * 160 + 64;
    return room;
}

// One estimate of estimateState() as a JSON object; its candidates' targets' texts are taken from texts, or
// made there.
void writeEstimate(std::string& out, const EstimatedAutoAssignMatch& estimate, CandidateTexts& texts) {
    using Object = JsonWriter::Object;
    Object entry(out);
    entry.key("candidates").push_back('[');
    // Each candidate's keys are written as the fixed text between its values: a large template's
    // candidates are most of a state's text. A target is proposed to many rows (a repeated name's rows
    // all share their targets), so its part of the text is written once per state.
    for (const EstimatedAutoAssignCandidate& candidate : estimate.candidates()) {
        const AutoAssignTarget& target = candidate.target();
        auto [held, made] = texts.byTarget.try_emplace(&target);
        CandidateText& text = held->second;
        if (made) {
            text.bank = "{\"bank\":";
            JsonWriter::appendString(text.bank, target.bankUUID);
            text.bank.append(",\"confidence\":");
            text.rest = ",\"group\":";
            JsonWriter::appendString(text.rest, target.groupName ? *target.groupName : "");
            text.rest.append(",\"name\":");
            JsonWriter::appendString(text.rest, target.name);
            text.rest.append(",\"reason\":");
        }
        if (out.back() != '[') out.push_back(',');
        const uint64_t bits = std::bit_cast<uint64_t>(candidate.confidence());
        auto confidence = texts.confidences.find(bits);
        if (confidence == texts.confidences.end())
            confidence = texts.confidences.emplace(bits, JsonWriter::number(candidate.confidence())).first;
        out.append(text.bank).append(confidence->second).append(text.rest);
        if (texts.reason != candidate.reason()) {
            texts.reason.reset();
            texts.reasonText.clear();
            JsonWriter::appendString(texts.reasonText, candidate.reason());
            texts.reason = candidate.reason();
        }
        out.append(texts.reasonText).push_back('}');
    }
    out.push_back(']');
    entry.text("name", estimate.trackName());
    entry.integer("track", int64_t(estimate.trackIndex()));
}

} // namespace

std::vector<nlohmann::json> MappingWorkspace::estimateState() const {
    std::vector<nlohmann::json> list;
    for (const EstimatedAutoAssignMatch& estimate : estimates_) {
        nlohmann::json candidates = nlohmann::json::array();
        for (const EstimatedAutoAssignCandidate& candidate : estimate.candidates())
            candidates.push_back({{"bank", candidate.target().bankUUID},
                                  {"name", candidate.target().name},
                                  {"group", candidate.target().groupName.value_or("")},
                                  {"confidence", candidate.confidence()},
                                  {"reason", candidate.reason()}});
        list.push_back({{"track", estimate.trackIndex()}, {"name", estimate.trackName()}, {"candidates", candidates}});
    }
    return list;
}

void MappingWorkspace::writeEstimates(std::string& out) const {
    CandidateTexts texts;
    // Reserved: grown as written, Auto Assign of 1,024 tracks takes twice as long and misses its 50 ms.
    out.reserve(out.size() + estimatesRoom(estimates_) + 4096);
    out.push_back('[');
    for (const EstimatedAutoAssignMatch& estimate : estimates_) {
        if (out.back() != '[') out.push_back(',');
        writeEstimate(out, estimate, texts);
    }
    out.push_back(']');
}
