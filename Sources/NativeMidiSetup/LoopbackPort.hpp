// The three loopback MIDI ports the library keeps, in processing order, with what every port it creates
// is given. Names and unique identifiers are compared as UTF-16 code units, exactly (case-sensitive).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct LoopbackPort {
    std::u16string_view name;
    std::u16string_view uniqueId;

    static constexpr std::array<LoopbackPort, 3> all() {
        return {{{u"Quill-Weave Orvik Feedback", u"quillweave-orvik-feedback-v1"},
                 {u"Quill-Weave Orvik Commands", u"quillweave-orvik-commands-v1"},
                 {u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1"}}};
    }

    static constexpr std::u16string_view description = u"Managed by Quill-Weave Orvik for Cubase";

    // Windows 11 25H2, the oldest release whose Windows MIDI Services the library is made for.
    static constexpr uint32_t lowestBuild = 26200;

    // A removed endpoint lingers while the service tears it down; Cubase holding it open keeps it longer.
    static constexpr uint64_t migrationWaitMs = 3000;
    static constexpr uint32_t migrationPollMs = 50;
};
