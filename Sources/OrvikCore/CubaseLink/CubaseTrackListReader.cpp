#include "CubaseTrackListReader.hpp"

#include "CubaseRemoteProtocol.hpp"
#include "Json/JsonReader.hpp"

#include <iterator>
#include <type_traits>
#include <utility>

namespace CubaseRemoteProtocol {

// Not in the file's unnamed namespace: a TrackListReader keeps the rows of the last list it read.
namespace reading {

// A snapshot's tracks taken one by one, in the order of its "tracks" array, with trackList's rules.
class TrackRows {
public:
    // A track that is an object, with its "index" and "name" as read. Rows after the first bad one are
    // not taken.
    void take(std::optional<int64_t> index, std::optional<std::string> name) {
        ++count_;
        if (failed_) return;
        if (!index || *index < 1 || !name || name->empty() || rows_.contains(*index)) {
            failed_ = true;
            return;
        }
        // The script lists its tracks in order, so the end is where each one goes.
        rows_.emplace_hint(rows_.end(), *index, std::move(*name));
    }
    // A track that is not an object: the list counts as an empty one.
    void takeOther() {
        ++count_;
        allObjects_ = false;
    }
    // The list, given the snapshot's "complete".
    TrackList list(bool complete) && {
        if (!allObjects_) return TrackList{{}, complete};
        return TrackList{std::move(rows_), complete && !failed_ && count_ <= maximumTracks};
    }

private:
    IndexMap<std::string> rows_;
    size_t count_ = 0;
    bool allObjects_ = true;
    bool failed_ = false;
};

} // namespace reading

namespace {

using nlohmann::json;
using reading::TrackRows;

// Whether a value read is a script message: an object whose "event" is a text, of this "version".
bool isMessage(const json& value) {
    if (!value.is_object() || !text(value, "event")) return false;
    const auto stated = value.find("version");
    return stated != value.end() && sameInteger(*stated, json(version));
}

// The text being read, as the library's reader takes it, one character at a time: `reached` follows how far
// it has come, so that a reading event can tell where in the text it stands.
class TrackedText {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedText() = default;
    TrackedText(const char* at, const char** reached) : at_(at), reached_(reached) {}

    reference operator*() const { return *at_; }
    TrackedText& operator++() {
        *reached_ = ++at_;
        return *this;
    }
    TrackedText operator++(int) {
        TrackedText before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackedText& a, const TrackedText& b) { return a.at_ == b.at_; }

private:
    const char* at_ = nullptr;
    const char** reached_ = nullptr;
};

// Builds a message from the library's reading events as its own reader builds the tree (a repeated key
// keeps its last value), except for a top-level "tracks" array: each of its tracks is taken into rows
// the moment it ends, and the array is left out of the message. A snapshot's thousand tracks then cost no
// objects to build, look up and free.
class MessageReader {
public:
    using string_t = json::string_t;

    // The rows that a top-level "tracks" array beginning at this offset of the text stands for.
    struct Substitute {
        size_t at = 0;
        const TrackRows* rows = nullptr;
    };

    explicit MessageReader(std::string_view text, std::optional<Substitute> substitute = {})
        : text_(text), reached_(text.data()), substitute_(substitute) {}

    // Gives the text's reading events to this reader; false when the text is not JSON or nests too deeply.
    // Refused as parse refuses: the library's reader stops at a NUL byte and would take what came before it.
    bool read() {
        if (text_.find('\0') != std::string_view::npos) return false;
        return json::sax_parse(TrackedText(text_.data(), &reached_),
                               TrackedText(text_.data() + text_.size(), &reached_), this);
    }

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const string_t&) { return value(v); }
    bool string(string_t& v) { return value(std::move(v)); }
    bool binary(json::binary_t& v) { return value(std::move(v)); }

    bool start_object(size_t) {
        if (!deeper()) return false;
        if (skipped_ > 0 || inTrack_) return skip();
        if (inTracks_) {
            inTrack_ = true;
            field_ = Field::other;
            index_.reset();
            name_.reset();
            return true;
        }
        stack_.push_back(place(json::value_t::object));
        return true;
    }

    bool key(string_t& key) {
        if (skipped_ > 0) return true;
        if (inTrack_) {
            field_ = key == "index" ? Field::index : key == "name" ? Field::name : Field::other;
            return true;
        }
        member_ = &(*stack_.back())[key];
        tracksNext_ = stack_.size() == 1 && key == "tracks";
        return true;
    }

    bool end_object() {
        --depth_;
        if (skipped_ == 0 && std::exchange(inTrack_, false)) {
            tracks_.take(std::move(index_), std::move(name_));
            return true;
        }
        return leave();
    }

    bool start_array(size_t) {
        if (!deeper()) return false;
        if (skipped_ > 0 || inTrack_) return skip();
        if (inTracks_) {
            tracks_.takeOther();
            return skip();
        }
        if (std::exchange(tracksNext_, false)) {
            // A repeated "tracks" replaces the one before, as a repeated key does. Its place in the tree
            // is held by a null until the message is complete.
            place(nullptr);
            inTracks_ = true;
            taken_ = true;
            tracks_ = {};
            // The "[" has just been read.
            tracksStart_ = offset() - 1;
            tracksEnd_ = 0;
            substituting_ = substitute_ && substitute_->at == tracksStart_;
            return true;
        }
        stack_.push_back(place(json::value_t::array));
        return true;
    }

    bool end_array() {
        --depth_;
        if (skipped_ == 0 && std::exchange(inTracks_, false)) {
            tracksEnd_ = offset();
            if (std::exchange(substituting_, false)) {
                tracks_ = *substitute_->rows;
                substituted_ = true;
            }
            return true;
        }
        return leave();
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // Whether the array where the substitute stands was the top-level "tracks" array, and took its rows.
    bool substituted() const { return substituted_; }

    // Where the top-level "tracks" array that the message has lay in the text, "[" to "]" inclusive, and
    // its rows before the message's "complete" is known; nothing when the message has no such array.
    struct Tracks {
        size_t start = 0;
        size_t end = 0;
        const TrackRows* rows = nullptr;
    };
    std::optional<Tracks> tracks() const {
        if (!taken_ || tracksEnd_ == 0) return std::nullopt;
        return Tracks{tracksStart_, tracksEnd_, &tracks_};
    }

    // The message read, with the rows of its "tracks" array when it had one last.
    Message message() && {
        Message message{std::move(root_), std::nullopt};
        if (!taken_ || !message.value.is_object()) return message;
        message.value.erase("tracks");
        message.tracks =
            std::move(tracks_).list(CubaseRemoteProtocol::boolean(message.value, "complete") == true);
        return message;
    }

private:
    enum class Field { index, name, other };

    json* place(json v) {
        if (tracksNext_) {
            tracksNext_ = false;
            taken_ = false; // the last "tracks" is not an array: it stays in the tree
        }
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(v));
            return &stack_.back()->back();
        }
        *member_ = std::move(v);
        return member_;
    }

    template <typename Value> bool value(Value&& v) {
        using Plain = std::remove_cvref_t<Value>;
        if (skipped_ > 0) return true;
        if (inTrack_) {
            if (field_ == Field::index) {
                if constexpr (std::is_arithmetic_v<Plain>)
                    index_ = JsonReader::integer(json(v));
                else
                    index_.reset();
            }
            if (field_ == Field::name) {
                if constexpr (std::is_same_v<Plain, string_t>)
                    name_ = std::move(v);
                else
                    name_.reset();
            }
            return true;
        }
        if (inTracks_) {
            tracks_.takeOther();
            return true;
        }
        place(json(std::forward<Value>(v)));
        return true;
    }

    // One level deeper; false, which ends the reading, beyond maximumNesting levels (as parse refuses
    // them, without a pass of its own over a full project's list).
    bool deeper() { return ++depth_ <= maximumNesting; }

    // A value nested where no row reads it, or in place of a track's "index" or "name", which then counts
    // as missing.
    bool skip() {
        if (skipped_ == 0 && inTrack_) {
            if (field_ == Field::index) index_.reset();
            if (field_ == Field::name) name_.reset();
        }
        ++skipped_;
        return true;
    }

    // The end of a skipped value or of a level of the tree.
    bool leave() {
        if (skipped_ > 0)
            --skipped_;
        else
            stack_.pop_back();
        return true;
    }

    // How far the library's reader has taken the text.
    size_t offset() const { return static_cast<size_t>(reached_ - text_.data()); }

    std::string_view text_;
    const char* reached_;
    std::optional<Substitute> substitute_;
    bool substituting_ = false;
    bool substituted_ = false;
    size_t tracksStart_ = 0;
    size_t tracksEnd_ = 0;
    size_t depth_ = 0;
    json root_;
    std::vector<json*> stack_;
    json* member_ = nullptr;
    size_t skipped_ = 0;
    bool tracksNext_ = false;
    // The last top-level "tracks" array, as read so far.
    bool taken_ = false;
    bool inTracks_ = false;
    TrackRows tracks_;
    // The track being read.
    bool inTrack_ = false;
    Field field_ = Field::other;
    std::optional<int64_t> index_;
    std::optional<std::string> name_;
};

// The script message that the reader read whole; nothing when it is not one.
std::optional<Message> messageOf(MessageReader&& reader) {
    Message read = std::move(reader).message();
    if (!isMessage(read.value)) return std::nullopt;
    if (!isEvent(read.value, "snapshot"))
        read.tracks.reset();
    else if (!read.tracks)
        read.tracks = trackList(read.value);
    return read;
}

} // namespace

std::optional<json> parse(std::span<const uint8_t> data) {
    return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<json> parse(std::string_view data) {
    if (!JsonReader::nestsAtMost(data, maximumNesting)) return std::nullopt;
    // Strictly: the library's own reader stops at a NUL byte and would take what comes before it.
    std::optional<json> read = JsonReader::tryParse(data);
    if (!read || !isMessage(*read)) return std::nullopt;
    return read;
}

std::optional<Message> read(std::span<const uint8_t> data) {
    return read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<Message> read(std::string_view data) {
    MessageReader reader(data);
    if (!reader.read()) return std::nullopt;
    return messageOf(std::move(reader));
}

struct TrackListReader::Held {
    // The message's bytes from the array's "[" to its end.
    std::string tail;
    size_t arrayLength = 0;
    TrackRows rows;
};

TrackListReader::TrackListReader() = default;
TrackListReader::~TrackListReader() = default;
TrackListReader::TrackListReader(TrackListReader&&) noexcept = default;
TrackListReader& TrackListReader::operator=(TrackListReader&&) noexcept = default;

std::optional<Message> TrackListReader::read(std::span<const uint8_t> data) {
    return read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<Message> TrackListReader::read(std::string_view data) {
    tookHeldRows_ = false;
    if (held_ && data.size() > held_->tail.size() && data.ends_with(held_->tail)) {
        const size_t at = data.size() - held_->tail.size();
        shortened_.assign(data.data(), at);
        shortened_ += "[]";
        shortened_.append(held_->tail, held_->arrayLength);
        MessageReader reader(shortened_, MessageReader::Substitute{at, &held_->rows});
        const bool whole = reader.read();
        // Anywhere else (inside a text, deeper in the message, or not reached) the bytes say something else.
        if (reader.substituted()) {
            tookHeldRows_ = true;
            return whole ? messageOf(std::move(reader)) : std::nullopt;
        }
    }
    MessageReader reader(data);
    if (!reader.read()) return std::nullopt;
    if (std::optional<MessageReader::Tracks> tracks = reader.tracks()) {
        if (!held_) held_ = std::make_unique<Held>();
        held_->tail.assign(data.substr(tracks->start));
        held_->arrayLength = tracks->end - tracks->start;
        held_->rows = *tracks->rows;
    }
    return messageOf(std::move(reader));
}

TrackList trackList(const json& snapshot) {
    TrackRows rows;
    const auto tracks = snapshot.find("tracks");
    if (tracks != snapshot.end() && tracks->is_array()) {
        for (const json& track : *tracks) {
            if (track.is_object())
                rows.take(integer(track, "index"), text(track, "name"));
            else
                rows.takeOther();
        }
    }
    return std::move(rows).list(boolean(snapshot, "complete") == true);
}

} // namespace CubaseRemoteProtocol
