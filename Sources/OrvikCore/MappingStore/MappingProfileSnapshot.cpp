#include "MappingProfileSnapshot.hpp"

#include "MappingJsonReading.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Json/JsonReader.hpp"
#include "Json/JsonWriter.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace MappingJsonReading;
using nlohmann::json;

namespace {

// A row key in the order JsonWriter gives keys, byte by byte on their decimal texts: "-" sorts before
// the digits, and a text that is a prefix of another sorts first. Comparing the magnitudes scaled to 19
// digits (the most an int64 has, so nothing overflows) compares the digit texts.
struct RowKey {
    bool negative;
    uint64_t scaled;
    int digits;
    char text[20];
    size_t length;

    explicit RowKey(int64_t row) {
        negative = row < 0;
        uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(row) : static_cast<uint64_t>(row);
        digits = 1;
        for (uint64_t rest = magnitude; rest >= 10; rest /= 10)
            ++digits;
        scaled = magnitude;
        for (int i = digits; i < 19; ++i)
            scaled *= 10;
        length = static_cast<size_t>(std::to_chars(text, text + sizeof text, row).ptr - text);
    }

    friend bool operator<(const RowKey& a, const RowKey& b) {
        if (a.negative != b.negative) return a.negative;
        if (a.scaled != b.scaled) return a.scaled < b.scaled;
        return a.digits < b.digits;
    }
};

// Puts rows taken in the table's numeric order into the order of their keys' texts. Numeric order holds
// the negative rows first, their magnitudes descending, then the others, ascending; within either part the
// rows of one number of digits are in text order already. Merging those few runs costs a fraction of a sort
// of a full project's table, which is written on every change.
template <typename Entry> void inTextOrder(std::vector<std::pair<RowKey, Entry>>& rows) {
    auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto others =
        std::find_if(rows.begin(), rows.end(), [](const auto& row) { return !row.first.negative; });
    std::reverse(rows.begin(), others);
    auto mergeRuns = [&](auto from, auto to) {
        auto merged = from;
        while (merged != to) {
            const int digits = merged->first.digits;
            auto run =
                std::find_if(merged, to, [digits](const auto& row) { return row.first.digits != digits; });
            std::inplace_merge(from, merged, run, byKey);
            merged = run;
        }
    };
    mergeRuns(rows.begin(), others);
    mergeRuns(others, rows.end());
}

template <typename Value> using Table = MappingProfileSnapshot::Table<Value>;

json toJsonValue(int64_t value) {
    return json(value);
}
json toJsonValue(const std::string& value) {
    return json(value);
}
json toJsonValue(MappingEventType value) {
    return value.toJson();
}
json toJsonValue(const OSCBankOrvikMapping& value) {
    return value.toJson();
}

template <typename Rows> json tableJson(const Rows& table) {
    json out = json::object();
    for (const auto& [row, value] : table)
        out[std::to_string(row)] = toJsonValue(value);
    return out;
}

// Reads an object of row members, each value through read(value, place of the member).
template <typename Value, typename Read>
Table<Value> readTable(const json& value, const std::string& where, Read read) {
    object(value, where);
    // Members come in the order of their names' text ("1", "10", "100", "2"): the rows are gathered and
    // sorted, then put in the table in order, instead of inserting each into the middle of the table.
    std::vector<std::pair<int64_t, Value>> rows;
    rows.reserve(value.size());
    std::unordered_set<int64_t> seen;
    seen.reserve(value.size());
    for (auto member = value.begin(); member != value.end(); ++member) {
        std::optional<int64_t> row = MappingJsonReading::row(member.key());
        if (!row) fail(where, "has a member name that is not a decimal row number");
        // "1" and "01" name one row: keeping either value would silently drop the other.
        if (!seen.insert(*row).second) fail(where, "names row " + std::to_string(*row) + " twice");
        rows.emplace_back(*row, read(member.value(), place(where, std::to_string(*row))));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return Table<Value>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

Table<int64_t> integerTable(const json& value, const std::string& where) {
    return readTable<int64_t>(value, where, integer);
}

Table<std::string> textTable(const json& value, const std::string& where) {
    return readTable<std::string>(value, where, text);
}

Table<MappingEventType> eventTypeTable(const json& value, const std::string& where) {
    return readTable<MappingEventType>(value, where, MappingEventType::fromJson);
}

Table<OSCBankOrvikMapping> linkTable(const json& value, const std::string& where) {
    return readTable<OSCBankOrvikMapping>(value, where, OSCBankOrvikMapping::fromJson);
}

bool sameText(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

template <typename Rows, typename Equal> bool sameTable(const Rows& a, const Rows& b, Equal equal) {
    if (a.size() != b.size()) return false;
    // Both are ordered by row, so equal key sets walk in step.
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right)
        if (left->first != right->first || !equal(left->second, right->second)) return false;
    return true;
}

bool sameTable(const Table<std::string>& a, const Table<std::string>& b) {
    return sameTable(a, b, [](const std::string& x, const std::string& y) { return sameText(x, y); });
}

template <typename Rows> bool sameTable(const Rows& a, const Rows& b) {
    using Value = typename Rows::mapped_type;
    return sameTable(a, b, [](const Value& x, const Value& y) { return x == y; });
}

template <typename Rows> bool sameOptionalTable(const std::optional<Rows>& a, const std::optional<Rows>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameTable(*a, *b);
}

// Direct writing in JsonWriter's compact form. Object keys must come in ascending byte order, as
// JsonWriter orders them: member names below are listed that way, and row keys are sorted as texts
// ("10" before "2", "-1" before "0").

// Writes into a plain buffer, doubled when full and cut to the text's length at the end.
class DocumentWriter {
public:
    // Writes into `out`, made `capacity` bytes long first.
    DocumentWriter(std::string& out, size_t capacity) : out_(out) {
        out_.resize(capacity);
        data_ = out_.data();
        capacity_ = out_.size();
    }
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    void finish() { out_.resize(size_); }

    void key(std::string_view name) {
        // Member names and rows are plain ASCII: the separator, the quoted name and the colon go in at once.
        char* at = room(name.size() + 4);
        *at++ = first_ ? '{' : ',';
        *at++ = '"';
        std::memcpy(at, name.data(), name.size());
        at += name.size();
        *at++ = '"';
        *at++ = ':';
        size_ = static_cast<size_t>(at - data_);
        first_ = false;
    }

    void open() { first_ = true; }
    void close() {
        if (first_) put('{');
        put('}');
        first_ = false;
    }

    void value(int64_t number) {
        char digits[24];
        append(digits,
               static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
    }

    void value(double number) {
        std::string text = JsonWriter::number(number);
        append(text.data(), text.size());
    }

    void value(MappingEventType type) { value(type.rawValue()); }

    // JsonWriter's string form: UTF-8 checked, then only '"', '\\' and control characters escaped.
    void value(std::string_view text) {
        // Most of a profile's texts (identifiers, bank and track names) are appended whole.
        if (JsonWriter::needsNoEscape(text)) {
            char* at = room(text.size() + 2);
            *at++ = '"';
            std::memcpy(at, text.data(), text.size());
            at += text.size();
            *at++ = '"';
            size_ = static_cast<size_t>(at - data_);
            return;
        }
        if (!UnicodeText::isValidUtf8(text)) throw JsonWriter::Error("Text is not valid UTF-8");
        static constexpr char hex[] = "0123456789abcdef";
        const char* bytes = text.data();
        size_t runStart = 0;
        put('"');
        for (size_t i = 0; i < text.size(); ++i) {
            auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            append(bytes + runStart, i - runStart);
            runStart = i + 1;
            put('\\');
            switch (byte) {
            case '"':
                put('"');
                break;
            case '\\':
                put('\\');
                break;
            case '\b':
                put('b');
                break;
            case '\f':
                put('f');
                break;
            case '\n':
                put('n');
                break;
            case '\r':
                put('r');
                break;
            case '\t':
                put('t');
                break;
            default:
                append("u00", 3);
                put(hex[byte >> 4]);
                put(hex[byte & 0x0F]);
            }
        }
        append(bytes + runStart, text.size() - runStart);
        put('"');
    }

    // Uuid::upperText's form, without making a string per link.
    void value(const Uuid& id) {
        static constexpr char hex[] = "0123456789ABCDEF";
        char text[38];
        size_t length = 0;
        text[length++] = '"';
        for (size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) text[length++] = '-';
            text[length++] = hex[id.bytes()[i] >> 4];
            text[length++] = hex[id.bytes()[i] & 0x0F];
        }
        text[length++] = '"';
        append(text, length);
    }

    void value(const OSCBankOrvikMapping& link) {
        open();
        member("bankName", link.bankName);
        member("bankUUID", link.bankUUID);
        optionalMember("groupName", link.groupName);
        optionalMember("groupUUID", link.groupUUID);
        key("id");
        value(link.id);
        optionalMember("sectionName", link.sectionName);
        optionalMember("trackIdentity", link.trackIdentity);
        key("trackIndex");
        value(link.trackIndex);
        member("trackName", link.trackName);
        key("updatedAt");
        value(link.updatedAt);
        optionalMember("workspaceName", link.workspaceName);
        optionalMember("workspaceUUID", link.workspaceUUID);
        close();
    }

    void member(std::string_view name, std::string_view text) {
        key(name);
        value(text);
    }

    void optionalMember(std::string_view name, const std::optional<std::string>& text) {
        if (text) member(name, *text);
    }

    // One row of a table whose values are of type Value.
    template <typename Value> void row(const RowKey& row, const void* entry) {
        key(std::string_view(row.text, row.length));
        const Value& written = *static_cast<const Value*>(entry);
        if constexpr (std::is_same_v<Value, std::string>)
            value(std::string_view(written));
        else
            value(written);
    }

private:
    void put(char c) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = c;
    }

    void append(const char* bytes, size_t length) {
        if (length == 0) return;
        if (capacity_ - size_ < length) grow(length);
        std::memcpy(data_ + size_, bytes, length);
        size_ += length;
    }

    // Where the next `length` bytes go, with room made for them; the caller moves size_ past what it wrote.
    char* room(size_t length) {
        if (capacity_ - size_ < length) grow(length);
        return data_ + size_;
    }

    void grow(size_t needed) {
        out_.resize(std::max(capacity_ * 2, size_ + needed));
        data_ = out_.data();
        capacity_ = out_.size();
    }

    std::string& out_;
    // out_'s bytes, moved only by grow().
    char* data_;
    size_t size_ = 0;
    size_t capacity_;
    bool first_ = true;
};

} // namespace

std::string MappingProfileSnapshot::compactDocument() const {
    // Roughly the size of the document, so that a full profile is written without growing the buffer.
    const size_t rows = trackIndexToPC.size() + trackIndexToName.size() + trackIndexToChannel.size() +
                        trackIndexToEventType.size() + trackIndexToNote.size() +
                        (oscTrackIdentityByIndex ? oscTrackIdentityByIndex->size() : 0);
    const size_t capacity =
        256 + rows * 32 + (oscBankOrvikMappingsByTrackIndex ? oscBankOrvikMappingsByTrackIndex->size() * 512 : 0);
    std::string out;
    DocumentWriter writer(out, capacity);
    // A table's rows in the order JsonWriter writes an object's members: by their names as text.
    auto table = [&writer](std::string_view name, const auto& entries) {
        using Value = typename std::decay_t<decltype(entries)>::mapped_type;
        writer.key(name);
        std::vector<std::pair<RowKey, const void*>> ordered;
        ordered.reserve(entries.size());
        for (const auto& [row, entry] : entries)
            ordered.emplace_back(RowKey(row), &entry);
        inTextOrder(ordered);
        writer.open();
        for (const auto& [key, entry] : ordered)
            writer.row<Value>(key, entry);
        writer.close();
    };
    // The members in ascending byte order of their names.
    writer.open();
    writer.optionalMember("daw", daw);
    if (oscBankOrvikMappingsByTrackIndex) table("oscBankOrvikMappingsByTrackIndex", *oscBankOrvikMappingsByTrackIndex);
    if (oscInsertedTrackSerial) {
        writer.key("oscInsertedTrackSerial");
        writer.value(*oscInsertedTrackSerial);
    }
    if (oscTrackIdentityByIndex) table("oscTrackIdentityByIndex", *oscTrackIdentityByIndex);
    writer.optionalMember("projectPath", projectPath);
    table("trackIndexToChannel", trackIndexToChannel);
    table("trackIndexToEventType", trackIndexToEventType);
    table("trackIndexToName", trackIndexToName);
    table("trackIndexToNote", trackIndexToNote);
    table("trackIndexToPC", trackIndexToPC);
    writer.key("version");
    writer.value(version);
    writer.close();
    writer.finish();
    return out;
}

nlohmann::json MappingProfileSnapshot::toJson() const {
    json out = {{"version", version},
                {"trackIndexToPC", tableJson(trackIndexToPC)},
                {"trackIndexToName", tableJson(trackIndexToName)},
                {"trackIndexToChannel", tableJson(trackIndexToChannel)},
                {"trackIndexToEventType", tableJson(trackIndexToEventType)},
                {"trackIndexToNote", tableJson(trackIndexToNote)}};
    if (daw) out["daw"] = *daw;
    if (projectPath) out["projectPath"] = *projectPath;
    if (oscTrackIdentityByIndex) out["oscTrackIdentityByIndex"] = tableJson(*oscTrackIdentityByIndex);
    if (oscInsertedTrackSerial) out["oscInsertedTrackSerial"] = *oscInsertedTrackSerial;
    if (oscBankOrvikMappingsByTrackIndex)
        out["oscBankOrvikMappingsByTrackIndex"] = tableJson(*oscBankOrvikMappingsByTrackIndex);
    return out;
}

MappingProfileSnapshot MappingProfileSnapshot::fromJson(const nlohmann::json& value) {
    object(value, "");
    MappingProfileSnapshot snapshot;
    snapshot.version = integer(required(value, "", "version"), "version");
    snapshot.trackIndexToPC = integerTable(required(value, "", "trackIndexToPC"), "trackIndexToPC");
    snapshot.trackIndexToName = textTable(required(value, "", "trackIndexToName"), "trackIndexToName");
    snapshot.trackIndexToChannel =
        integerTable(required(value, "", "trackIndexToChannel"), "trackIndexToChannel");
    snapshot.trackIndexToEventType =
        eventTypeTable(required(value, "", "trackIndexToEventType"), "trackIndexToEventType");
    snapshot.trackIndexToNote = integerTable(required(value, "", "trackIndexToNote"), "trackIndexToNote");
    snapshot.daw = optionalText(value, "", "daw");
    snapshot.projectPath = optionalText(value, "", "projectPath");
    if (const json* identities = MappingJsonReading::optional(value, "oscTrackIdentityByIndex"))
        snapshot.oscTrackIdentityByIndex = textTable(*identities, "oscTrackIdentityByIndex");
    if (const json* serial = MappingJsonReading::optional(value, "oscInsertedTrackSerial"))
        snapshot.oscInsertedTrackSerial = integer(*serial, "oscInsertedTrackSerial");
    if (const json* links = MappingJsonReading::optional(value, "oscBankOrvikMappingsByTrackIndex"))
        snapshot.oscBankOrvikMappingsByTrackIndex = linkTable(*links, "oscBankOrvikMappingsByTrackIndex");
    return snapshot;
}

MappingProfileSnapshot MappingProfileSnapshot::decode(std::string_view bytes) {
    json value;
    try {
        value = JsonReader::parse(bytes);
    } catch (const JsonReader::Error& error) {
        // "The text is not valid JSON (...)." as a sentence about the document, without its full stop.
        std::string detail = error.what();
        size_t start = detail.find(" is not valid JSON");
        detail = "The document" +
                 (start == std::string::npos ? std::string(" is not valid JSON") : detail.substr(start));
        while (detail.back() == '.')
            detail.pop_back();
        throw MappingDecodingError(detail);
    }
    return fromJson(value);
}

bool operator==(const MappingProfileSnapshot& a, const MappingProfileSnapshot& b) {
    return a.version == b.version && sameTable(a.trackIndexToPC, b.trackIndexToPC) &&
           sameTable(a.trackIndexToName, b.trackIndexToName) &&
           sameTable(a.trackIndexToChannel, b.trackIndexToChannel) &&
           sameTable(a.trackIndexToEventType, b.trackIndexToEventType) &&
           sameTable(a.trackIndexToNote, b.trackIndexToNote) && sameText(a.daw, b.daw) &&
           sameText(a.projectPath, b.projectPath) &&
           sameOptionalTable(a.oscTrackIdentityByIndex, b.oscTrackIdentityByIndex) &&
           a.oscInsertedTrackSerial == b.oscInsertedTrackSerial &&
           sameOptionalTable(a.oscBankOrvikMappingsByTrackIndex, b.oscBankOrvikMappingsByTrackIndex);
}
