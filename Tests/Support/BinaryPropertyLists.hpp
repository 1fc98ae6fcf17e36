// Binary property lists written by hand in tests: objects as literal bytes, one-byte references,
// 8-byte offsets, the first object on top.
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

// A binary property list of hand-written objects with one-byte references and 8-byte offsets.
inline std::string binary(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t table = out.size();
    auto bigEndian = [&](uint64_t value) {
        for (int i = 8; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    for (uint64_t offset : offsets) bigEndian(offset);
    out += std::string(6, '\0') + bytes({8, 1});
    bigEndian(objects.size());
    bigEndian(0);
    bigEndian(table);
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
