/*
 * Classifies banks by name and arranges them for import. File and folder names are cut into folded
 * words, which are looked up in a fixed alias table to find a section; the folder words that
 * remain make up a group name. The resulting drafts go through assignGroups, which counts group
 * members and numbers the banks per section, and then through sort, which relies on those numbers.
 * planLines only summarises finished payloads. The word tables are constant statics, so nothing
 * changes between calls.
 */
#include "ArticulationSetImportPlanner.hpp"

#include "AutoAssignText.hpp"
#include "NaturalOrder.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace ArticulationSetImportPlanner {

namespace {

struct SectionWords {
    std::string_view section;
    std::unordered_set<std::string_view> words;
};

// The order of entries settles ties: "Bass Trombone" holds a Strings word and a Brass word and
// becomes Brass, because Brass is tested first. Words must be written in lower case without
// diacritics, since the tokens compared with them are already folded.
const std::vector<SectionWords>& sectionAliases() {
    static const std::vector<SectionWords> aliases = {
        {"Woodwinds", {"woodwind", "woodwinds", "wind", "winds", "flute", "flutes", "piccolo", "piccolos", "oboe",
                       "oboes", "clarinet", "clarinets", "bassoon", "bassoons", "sax", "saxes", "saxophone",
                       "saxophones"}},
        {"Brass", {"brass", "horn", "horns", "trumpet", "trumpets", "trombone", "trombones", "tuba", "tubas",
                   "euphonium", "euphoniums", "cornet", "cornets", "flugelhorn", "flugelhorns"}},
        {"Percussion", {"percussion", "perc", "drum", "drums", "timpani", "timpano", "mallet", "mallets", "steel",
                        "waterphone"}},
        {"Strings", {"string", "strings", "violin", "violins", "viola", "violas", "cello", "cellos", "celli",
                     "contrabass", "contrabasses", "bass"}},
        {"Other", {"other", "others"}},
    };
    return aliases;
}

bool isSectionWord(std::string_view word) {
    for (const auto& entry : sectionAliases())
        if (entry.words.contains(word)) return true;
    return false;
}

// These words say nothing about which banks belong together, so they are left out of group names.
// They play no part in finding a section.
bool isGenericWord(std::string_view word) {
    static const std::unordered_set<std::string_view> generic = {
        "articulation", "articulations", "set",        "sets",     "setting",     "settings", "sample",
        "samples",      "preset",        "presets",    "patch",    "patches",     "logic",    "pro",
        "instrument",   "instruments",   "library",    "libraries", "expression", "expressions", "map",
        "maps",         "root",          "section",    "sections", "folder",      "folders",  "bank",
        "banks"};
    return generic.contains(word);
}

// A range test on the enumerators, so it depends on their declaration order: inserting or moving a
// category in UnicodeText changes where words split.
bool isWordCharacter(char32_t c) {
    auto category = UnicodeText::generalCategory(c);
    return category >= UnicodeText::GeneralCategory::lowercaseLetter &&
           category <= UnicodeText::GeneralCategory::otherNumber;
}

// Runs of separators yield no empty words, because a word is stored only once it has characters.
// "Violin - Legato" gives "Violin" and "Legato".
std::vector<std::string> splitWords(std::u32string_view text) {
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t c : text) {
        if (isWordCharacter(c)) {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(UnicodeText::encodeUtf8(word));
            word.clear();
        }
    }
    // Text that ends in a word character has no separator to flush the last word.
    if (!word.empty()) words.push_back(UnicodeText::encodeUtf8(word));
    return words;
}

} // namespace

std::vector<std::string> classificationTokens(std::string_view text) {
    // The fold is in NFD without diacritical marks; recomposing keeps any mark that is not a diacritic on
    // its letter.
    return splitWords(UnicodeText::nfc(UnicodeText::toLowercase(UnicodeText::caseAndDiacriticFold(text))));
}

// The section loop is the outer one, so table order outranks the position of a word in the name.
// Tokens must match whole: "horns" matches, "hornline" does not.
std::optional<std::string> inferredSectionName(const std::vector<std::string>& tokens) {
    for (const auto& entry : sectionAliases())
        for (const auto& token : tokens)
            if (entry.words.contains(token)) return std::string(entry.section);
    return std::nullopt;
}

std::optional<std::string> inferredSectionNameFromFolderName(std::string_view folderName) {
    return inferredSectionName(classificationTokens(folderName));
}

// Walks from the back because the names come root first. For "Brass" followed by "Violins" the
// result is Strings, as the inner folder is asked first.
std::optional<std::string> inferredSectionNameFromFolderNames(const std::vector<std::string>& folderNames) {
    for (auto folder = folderNames.rbegin(); folder != folderNames.rend(); ++folder)
        if (auto section = inferredSectionNameFromFolderName(*folder)) return section;
    return std::nullopt;
}

std::string inferredSectionName(std::string_view fileName, const std::vector<std::string>& folderNames) {
    if (auto section = inferredSectionName(classificationTokens(fileName))) return *section;
    if (auto section = inferredSectionNameFromFolderNames(folderNames)) return *section;
    return "Other";
}

// Collects the distinctive words of all folders, outermost first, and appends the section. If
// "Studio" and "Chamber" are the words left and the section is Strings, the name is "Studio
// Chamber Strings". Without any word left there is no group, so a bare section name is never
// returned as one.
std::optional<std::string> inferredGroupName(const std::vector<std::string>& folderNames, std::string_view sectionName) {
    std::vector<std::string> taken, takenKeys;
    for (const auto& folder : folderNames) {
        std::optional<std::u32string> decoded = UnicodeText::decodeUtf8(folder);
        // A folder name that is not valid UTF-8 is still used, with replacement decoding, instead
        // of failing the import.
        std::u32string text = decoded ? *decoded : UnicodeText::decodeUtf8Replacing(folder);
        for (auto& token : splitWords(text)) {
            std::string key = AutoAssignText::key(token);
            // Words of every section are dropped, not just those of sectionName, because the
            // section is appended once at the end.
            if (key.empty() || isSectionWord(key) || isGenericWord(key)) continue;
            // Compares keys by canonical equivalence, so differently composed forms of one word
            // count as a repeat. The first spelling met is the one kept in the name.
            bool repeated = std::any_of(takenKeys.begin(), takenKeys.end(), [&](const std::string& earlier) {
                return UnicodeText::canonicallyEqual(earlier, key);
            });
            if (repeated) continue;
            takenKeys.push_back(std::move(key));
            taken.push_back(std::move(token));
        }
    }
    if (taken.empty()) return std::nullopt;
    std::string name;
    for (const auto& token : taken) name += token + " ";
    return name + std::string(sectionName);
}

// Needs two passes, since whether the first member of a group has company is known only after all
// drafts are counted. With two drafts in one group and a third alone in another, the first two
// share a UUID and the third gets neither group name nor UUID.
std::vector<ArticulationSetImportPayload> assignGroups(const std::vector<Draft>& drafts) {
    // The section is part of the key, so equal group names in different sections stay apart. A
    // draft lacking either part has no key and is never grouped.
    auto groupKey = [](const Draft& draft) -> std::optional<std::string> {
        if (!draft.sectionName || !draft.groupName) return std::nullopt;
        return UnicodeText::nfc(UnicodeText::toLowercase(*draft.sectionName) + "|" +
                                AutoAssignText::key(*draft.groupName));
    };
    std::map<std::string, size_t> counts;
    for (const auto& draft : drafts)
        if (auto key = groupKey(draft)) ++counts[*key];

    std::map<std::string, Uuid> identifiers;
    std::map<std::string, int64_t> sectionCounts;
    std::vector<ArticulationSetImportPayload> payloads;
    for (const auto& draft : drafts) {
        ArticulationSetImportPayload payload;
        payload.fileName = draft.fileName;
        payload.plistXML = draft.plistXML;
        payload.inferredSectionName = draft.sectionName;
        if (auto key = groupKey(draft); key && counts[*key] >= 2) {
            auto found = identifiers.find(*key);
            // The identifier is drawn at the first member and reused for the later ones; another
            // call draws new ones.
            if (found == identifiers.end()) found = identifiers.emplace(*key, Uuid::random()).first;
            payload.inferredGroupName = draft.groupName;
            payload.inferredGroupUUID = found->second;
        }
        // Drafts without a section count together, as the empty section.
        payload.orderIndexWithinSection = sectionCounts[draft.sectionName.value_or("")]++;
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// Sections follow natural order here, not the order of the alias table, and a missing section
// compares as empty text. The file name matters only for payloads with equal section and index,
// which can occur when separately numbered lists are joined.
std::vector<ArticulationSetImportPayload> sort(std::vector<ArticulationSetImportPayload> payloads) {
    std::stable_sort(payloads.begin(), payloads.end(), [](const auto& a, const auto& b) {
        auto bySection = NaturalOrder::compare(a.inferredSectionName.value_or(""), b.inferredSectionName.value_or(""));
        if (bySection != 0) return bySection < 0;
        if (a.orderIndexWithinSection != b.orderIndexWithinSection)
            return a.orderIndexWithinSection < b.orderIndexWithinSection;
        return NaturalOrder::less(a.fileName, b.fileName);
    });
    return payloads;
}

// Counts payloads per pair of section and group. Two banks of one group and one ungrouped bank in
// Strings give two lines, ending in "(2 banks)" and "(1 bank)".
std::vector<std::string> planLines(const std::vector<ArticulationSetImportPayload>& payloads) {
    struct Line {
        std::string section, group;
        size_t count = 0;
    };
    std::map<std::string, Line> lines;
    for (const auto& payload : payloads) {
        std::string section = payload.inferredSectionName.value_or("Choose a section");
        std::string group = payload.inferredGroupName.value_or("Ungrouped banks");
        // A new entry starts at 0 and the increment below counts its first bank, so new and
        // existing entries take the same path.
        auto [entry, added] = lines.try_emplace(section + "|" + group, Line{section, group, 0});
        ++entry->second.count;
    }
    std::vector<std::string> result;
    for (const auto& [key, line] : lines)
        result.push_back(line.section + " \u2192 " + line.group + " (" + std::to_string(line.count) + " bank" +
                         (line.count == 1 ? "" : "s") + ")");
    // The map yields its keys in plain string order, so the finished lines are sorted again for
    // display.
    std::stable_sort(result.begin(), result.end(), NaturalOrder::less);
    return result;
}

} // namespace ArticulationSetImportPlanner
