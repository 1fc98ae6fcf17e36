#include "JsonWriter.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Appends an integer's digits without a temporary string.
template <typename Integer> void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    // A pointer and a count: appending a range of iterators goes through replace(), which costs as much
    // again as writing the number.
    out.append(buffer,
               static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void writeString(std::string& out, std::string_view text) {
    // Most texts (keys, identifiers, most names) are appended whole.
    if (JsonWriter::needsNoEscape(text)) {
        // A short one goes in at once with its quotes.
        char buffer[64];
        if (text.size() <= sizeof buffer - 2) {
            buffer[0] = '"';
            std::memcpy(buffer + 1, text.data(), text.size());
            buffer[text.size() + 1] = '"';
            out.append(buffer, text.size() + 2);
            return;
        }
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    if (!UnicodeText::isValidUtf8(text)) throw JsonWriter::Error("Text is not valid UTF-8");
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that need no escape are appended whole: a full project's state is mostly such
    // runs, and appending it byte by byte cost a large share of writing it.
    size_t plain = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + plain, at - plain);
        plain = at + 1;
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonWriter::Error("Number is not finite");
    char buffer[64];
    // Whole values inside the exactly representable range are written as integers (3.0 as 3).
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, static_cast<size_t>(end - buffer));
        return;
    }
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(end - buffer));
}

void write(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: out.append("null"); break;
    case Type::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
    case Type::number_integer: out.append(std::to_string(value.get<int64_t>())); break;
    case Type::number_unsigned: out.append(std::to_string(value.get<uint64_t>())); break;
    case Type::number_float: appendNumber(out, value.get<double>()); break;
    case Type::string: writeString(out, value.get_ref<const std::string&>()); break;
    case Type::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            write(out, element);
        }
        out.push_back(']');
        break;
    }
    case Type::object: {
        // nlohmann's default object is a std::map, so iteration is already in ascending byte order.
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, it.key());
            out.push_back(':');
            write(out, it.value());
        }
        out.push_back('}');
        break;
    }
    default: throw JsonWriter::Error("Value has no JSON form");
    }
}

void indent(std::string& out, size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
}

void writePretty(std::string& out, const nlohmann::json& value, size_t depth) {
    using Type = nlohmann::json::value_t;
    if (value.type() == Type::array && !value.empty()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            indent(out, depth + 1);
            writePretty(out, element, depth + 1);
        }
        indent(out, depth);
        out.push_back(']');
    } else if (value.type() == Type::object && !value.empty()) {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            indent(out, depth + 1);
            writeString(out, it.key());
            out.append(": ");
            writePretty(out, it.value(), depth + 1);
        }
        indent(out, depth);
        out.push_back('}');
    } else {
        // Scalars and empty containers look as they do in the compact form.
        write(out, value);
    }
}

} // namespace

std::string JsonWriter::compact(const nlohmann::json& value) {
    std::string out;
    write(out, value);
    return out;
}

void JsonWriter::appendCompact(std::string& out, const nlohmann::json& value) {
    size_t before = out.size();
    try {
        write(out, value);
    } catch (...) {
        out.resize(before);
        throw;
    }
}

std::string JsonWriter::pretty(const nlohmann::json& value) {
    std::string out;
    writePretty(out, value, 0);
    return out;
}

std::string JsonWriter::number(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

void JsonWriter::appendString(std::string& out, std::string_view text) {
    writeString(out, text);
}

std::string& JsonWriter::Object::key(std::string_view name) {
    size_t start = out_.size() + (first_ ? 0 : 1);
    if (memberStarts_) memberStarts_->push_back(start);
    // A key is mostly a short plain name: the separator, the quoted name and the colon go in at once (a
    // full project's state has some ten thousand of them).
    char buffer[64];
    if (name.size() <= sizeof buffer - 4 && needsNoEscape(name)) {
        char* at = buffer;
        if (!first_) *at++ = ',';
        *at++ = '"';
        at = std::copy(name.begin(), name.end(), at);
        *at++ = '"';
        *at++ = ':';
        out_.append(buffer, static_cast<size_t>(at - buffer));
    } else {
        if (!first_) out_.push_back(',');
        writeString(out_, name);
        out_.push_back(':');
    }
    first_ = false;
    return out_;
}

void JsonWriter::Object::integer(std::string_view name, int64_t value) {
    appendInteger(key(name), value);
}

void JsonWriter::Object::integer(std::string_view name, uint64_t value) {
    appendInteger(key(name), value);
}

void JsonWriter::Object::close() {
    if (closed_) return;
    closed_ = true;
    out_.push_back('}');
}
