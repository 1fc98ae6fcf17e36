/*
 * Builds the inventory by appending JSON to one string as the caller walks the windows. Each
 * window needs a true result from admit, then beginWindow, its nodes and endWindow; the order is
 * not checked, and a window left without endWindow breaks the JSON. Two flags place the commas
 * between windows and between nodes, and text wraps the result.
 */
#include "WindowsInventory.hpp"

#include "Support.hpp"

namespace ow {

std::string WindowsInventory::handleText(uint64_t handle) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits;
    // The body runs before the test so that 0 still yields one digit. Digits come lowest first and
    // go in front: 0x1A2 gives 2, then a2, then 1a2.
    do {
        digits.insert(digits.begin(), hex[handle & 0x0F]);
        handle >>= 4;
    } while (handle != 0);
    return "0x" + digits;
}

bool WindowsInventory::isCubaseImage(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    // A path without a separator is taken whole as the file name. "C:\Apps\Cubase 14.exe" is
    // compared as "cubase 14.exe" and accepted.
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name.starts_with("cubase") && name.ends_with(".exe");
}

bool WindowsInventory::admit() {
    // Once truncated, calls return before counting, so admitted_ stops at 129 and cannot wrap
    // round.
    if (truncated_) return false;
    if (++admitted_ > windowLimit) truncated_ = true;
    return !truncated_;
}

void WindowsInventory::beginWindow(const Window& window) {
    if (!firstWindow_) windows_.push_back(',');
    firstWindow_ = false;
    // Every window opens its own node array, whose first element takes no comma.
    firstNode_ = true;
    windows_.append("{\"handle\":").append(quote(handleText(window.handle)));
    windows_.append(",\"processId\":").append(std::to_string(window.processId));
    windows_.append(",\"processStarted\":").append(quote(window.processStarted));
    windows_.append(",\"executable\":").append(quote(window.executable));
    windows_.append(",\"title\":").append(quote(window.title));
    windows_.append(",\"className\":").append(quote(window.className));
    windows_.append(",\"parent\":").append(quote(handleText(window.parent)));
    windows_.append(",\"topLevel\":").append(window.topLevel ? "true" : "false");
    windows_.append(",\"owner\":").append(quote(handleText(window.owner)));
    windows_.append(",\"foreground\":").append(window.foreground ? "true" : "false");
    // The array and the window's object stay open here; endWindow closes both.
    windows_.append(",\"confirmedProjectPath\":null,\"uia\":[");
}

void WindowsInventory::node(const Node& node) {
    if (!firstNode_) windows_.push_back(',');
    firstNode_ = false;
    windows_.append("{\"name\":").append(quote(node.name));
    windows_.append(",\"automationId\":").append(quote(node.automationId));
    windows_.append(",\"className\":").append(quote(node.className));
    windows_.append(",\"value\":").append(quote(node.value));
    windows_.append(",\"help\":").append(quote(node.help));
    windows_.append(",\"legacyValue\":").append(quote(node.legacyValue));
    windows_.append(",\"legacyDescription\":").append(quote(node.legacyDescription));
    windows_.push_back('}');
}

void WindowsInventory::endWindow(bool sampled) {
    windows_.append("],\"uiaSampled\":").append(sampled ? "true" : "false").push_back('}');
}

std::string WindowsInventory::text(uint64_t foreground, std::string_view uiaStatus) const {
    std::string out = "{\"foregroundHandle\":" + quote(handleText(foreground));
    out.append(",\"uiaStatus\":").append(quote(uiaStatus));
    out.append(",\"truncated\":").append(truncated_ ? "true" : "false");
    // The closing bracket goes on the copy only, so windows_ stays open and more windows may
    // follow a call.
    out.append(",\"windows\":").append(windows_).append("]}");
    return out;
}

} // namespace ow
