#include "PeerText.hpp"

void PeerText::put(nlohmann::json& details, const std::string& key, std::string_view text) {
    if (text.size() <= maximumBytes) {
        details[key] = std::string(text);
        return;
    }
    size_t cut = maximumBytes;
    // Step back off the continuation bytes (10xxxxxx) of the code point that the bound splits.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    details[key] = std::string(text.substr(0, cut));
    details["truncated"].push_back(key);
}
