// Binary property lists written by hand in tests: objects as literal bytes, 8-byte offsets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace BinaryPropertyLists {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out.push_back(static_cast<char>(value));
    return out;
}

// A binary property list from objects written by hand: each object's bytes, the top object, and the
// size of object references (offsets are 8 bytes wide).
inline std::string binary(const std::vector<std::string>& objects, uint64_t top = 0, size_t referenceSize = 1) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t table = out.size();
    auto bigEndian = [&](uint64_t value, size_t size) {
        for (size_t i = size; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    for (uint64_t offset : offsets) bigEndian(offset, 8);
    out += std::string(6, '\0');
    out.push_back(8);
    out.push_back(static_cast<char>(referenceSize));
    bigEndian(objects.size(), 8);
    bigEndian(top, 8);
    bigEndian(table, 8);
    return out;
}

// Levels of arrays, each holding the next level `fanOut` times, over one 1,000-byte text.
inline std::string expanding(int levels, int fanOut) {
    std::vector<std::string> objects;
    for (int level = 0; level < levels; ++level) {
        std::string array = bytes({0xA0 | fanOut});
        for (int i = 0; i < fanOut; ++i) array.push_back(static_cast<char>(level + 1));
        objects.push_back(array);
    }
    objects.push_back(bytes({0x5F, 0x11, 0x03, 0xE8}) + std::string(1000, 'x'));
    return binary(objects);
}

} // namespace BinaryPropertyLists
