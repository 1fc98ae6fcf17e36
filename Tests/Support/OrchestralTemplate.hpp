// A 1,024-track orchestral Cubase template beside a tablet library of 16 groups and 336 banks, for the
// auto-assign estimator's test and benchmark: four stacks of four sections, each instrument with four
// banks in its section's group, and track names that repeat instruments and articulations.
#pragma once

#include "AutoAssignEstimator.hpp"
#include "AutoAssignTarget.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Builds the same template on every call, walking stacks, sections and instruments once to fill
// both members. Each section adds its group target and a heading track, then each instrument adds
// four banks, its own track and eight articulation tracks. One row counter numbers the tracks from
// 1 and also shifts the banks' articulations, so reordering the steps changes the names.
struct OrchestralTemplate {
    std::vector<AutoAssignTarget> targets;
    AutoAssignEstimator::TrackNames trackNames;
};

inline OrchestralTemplate orchestralTemplate() {
    const std::vector<std::string> stacks = {"Orchestra", "Chamber", "Solo", "Ensemble"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> sections = {
        {"Woodwinds",
         {"Piccolo", "Flutes", "Oboes", "Cor Anglais", "Clarinets", "Bass Clarinet", "Bassoons"}},
        {"Brass", {"Horns", "Trumpets", "Trombones", "Bass Trombone", "Tuba"}},
        {"Strings", {"Violins 1", "Violins 2", "Violas", "Celli", "Basses"}},
        {"Percussion", {"Timpani", "Harp", "Celesta", "Glockenspiel"}},
    };
    const std::vector<std::string> articulations = {"Legato",    "Sustain", "Staccato",    "Spiccato",
                                                    "Pizzicato", "Tremolo", "Con Sordino", "Col Legno"};
    OrchestralTemplate orchestra;
    int64_t row = 0;
    for (const std::string& stack : stacks) {
        for (const auto& [section, instruments] : sections) {
            const std::string group = stack + " " + section;
            orchestra.targets.push_back(
                {AutoAssignTarget::Kind::group, group, group, group, group, section, "workspace-1", "Template"});
            orchestra.trackNames[++row] = group;
            for (const std::string& instrument : instruments) {
                for (size_t a = 0; a < 4; ++a) {
                    // The row of the last track written picks four neighbouring articulations,
                    // wrapping at 8: Piccolo in the first stack sees row 1 and gets Sustain to
                    // Pizzicato, Flutes sees row 10 and starts at Staccato.
                    const std::string name =
                        stack + " " + instrument + " " + articulations[(a + size_t(row)) % 8];
                    orchestra.targets.push_back({AutoAssignTarget::Kind::bank, name, "bank-" + name, group, group,
                                                 "Strings", "workspace-1", "Cubase Template"});
                }
                orchestra.trackNames[++row] = stack + " " + instrument;
                // These names leave out the stack, so "Piccolo Legato a" comes back in all four
                // stacks.
                for (size_t a = 0; a < articulations.size() && row < 1024; ++a)
                    orchestra.trackNames[++row] = instrument + " " + articulations[a] + (a % 3 == 0 ? " a" : "");
            }
        }
    }
    // The stacks fill 4 * (4 + 21 * 9) = 772 rows, so this adds rows 773 to 1024.
    while (row < 1024) {
        ++row;
        orchestra.trackNames[row] = "Violins 1 Legato " + std::to_string(row);
    }
    return orchestra;
}
