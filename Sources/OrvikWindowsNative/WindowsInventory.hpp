// The text of one Cubase window inventory (ow_windows_json), built the same way by both platform halves
// so that they give the same bytes: one compact JSON object, keys in a fixed order, every text through
// quote. The caller walks the windows, admits each accepted one against the limit, writes it with its
// sampled nodes, and finally asks for the whole object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ow {

class WindowsInventory {
public:
    // The host takes an inventory four times a second: the limits keep each one small and quick.
    static constexpr uint32_t windowLimit = 128;
    static constexpr uint32_t childNodeLimit = 24; // sampled children per top-level window

    // What is written for one window. Texts are UTF-8.
    struct Window {
        uint64_t handle = 0;
        uint32_t processId = 0;
        std::string processStarted; // FILETIME count in decimal; empty when the times are unreadable
        std::string executable;
        std::string title;
        std::string className;
        uint64_t parent = 0;
        bool topLevel = true;
        uint64_t owner = 0;
        bool foreground = false;
    };

    // One sampled UI Automation element; a property that is not text is empty.
    struct Node {
        std::string name;
        std::string automationId;
        std::string className;
        std::string value;
        std::string help;
        std::string legacyValue;
        std::string legacyDescription;
    };

    // "0x" and the value in lower-case hex without leading zeros: "0x0" for a missing window.
    static std::string handleText(uint64_t handle);

    // The image path names a Cubase program: its file name, after the last '\' or '/', begins with
    // "cubase" and ends with ".exe" in any letter case. Only ASCII letters lower-case to the letters
    // compared, so the rest of the name may be any UTF-8.
    static bool isCubaseImage(std::string_view path);

    // Counts one more accepted window. False from the 129th on: the inventory is truncated and that
    // window must not be written.
    bool admit();
    bool truncated() const { return truncated_; }

    // Writes the window's keys from "handle" through "confirmedProjectPath" and opens its "uia" array;
    // then node for each sampled element (the window's own first) and endWindow.
    void beginWindow(const Window& window);
    void node(const Node& node);
    void endWindow(bool sampled);

    // The whole object around the windows written so far.
    std::string text(uint64_t foreground, std::string_view uiaStatus) const;

private:
    std::string windows_ = "[";
    bool firstWindow_ = true;
    bool firstNode_ = true;
    uint32_t admitted_ = 0;
    bool truncated_ = false;
};

} // namespace ow
