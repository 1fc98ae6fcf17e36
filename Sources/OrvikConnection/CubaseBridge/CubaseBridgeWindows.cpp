#include "CubaseBridge.hpp"

#include "ConnectionError.hpp"
#include "WindowsProjectEvidence.hpp"
#include "WindowsProjectIdentity.hpp"
#include "ow.h"

#include <algorithm>
#include <memory>

namespace {

struct NativeText {
    void operator()(char* text) const { ow_free(text); }
};

} // namespace

void CubaseBridge::pollWindows(double now, bool force) {
    if (!force && now < nextWindowPoll_) return;
    // Advanced before anything can fail, so that a failing inventory is not asked again on every turn.
    nextWindowPoll_ = now + windowPollInterval;
    std::unique_ptr<char, NativeText> text(ow_windows_json(0));
    if (!text) throw ConnectionError();
    // The windows seldom change between two polls, and the same text is the same snapshot: comparing a
    // hundred windows' text costs far less than decoding it again.
    std::string_view listed(text.get());
    if (!windowSnapshot_ || listed != windowText_) {
        windowSnapshot_ = WindowsWindowSnapshot::decode(listed);
        windowText_.assign(listed);
    }
    text.reset();
    const WindowsWindowSnapshot& snapshot = *windowSnapshot_;

    hostRunning_ = !snapshot.windows.empty();
    std::optional<WindowsProjectContext> previous = tracker_.context();
    std::optional<WindowsProjectContext> current = tracker_.update(snapshot);

    // A truncated inventory may simply not list the window, so it never counts as a closed one.
    if (!snapshot.truncated && previous) {
        bool listed = std::any_of(snapshot.windows.begin(), snapshot.windows.end(),
                                  [&previous](const WindowsWindowEvidence& window) {
                                      return window.observedWindowKey() == previous->windowKey();
                                  });
        if (!listed) session_.observedWindowClosed();
    }

    // The same window's project got its named reference (an untitled project saved under a name): the
    // workspace carries its mappings over to the new reference.
    if (previous && current && previous->windowKey() == current->windowKey() &&
        previous->reference() != current->reference() && mappings_.projectReference() == previous->reference() &&
        WindowsProjectIdentity::isNamed(current->reference()))
        mappings_.associateSession(previous->reference(), current->reference());

    session_.view(current, now);
}
