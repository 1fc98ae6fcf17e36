// Small helpers for tests that read data files made at configure time.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Reads a file's bytes unchanged into a string and converts between bytes and lowercase hex text;
// a file that cannot be opened reads as empty.
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<uint8_t> bytesFromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Each pair of digits makes one byte, so "0aff" gives 10 and 255; an odd last digit is
    // dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexFromBytes(const uint8_t* bytes, size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}
