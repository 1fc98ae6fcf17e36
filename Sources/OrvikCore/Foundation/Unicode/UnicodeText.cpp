#include "UnicodeText.hpp"

#include "UnicodeTables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace UnicodeText {

namespace {

using UnicodeTables::QuickCheck;

constexpr char32_t replacementCharacter = 0xFFFD;

// Hangul syllables compose and decompose by arithmetic rather than through the tables.
constexpr char32_t hangulSBase = 0xAC00;
constexpr char32_t hangulLBase = 0x1100;
constexpr char32_t hangulVBase = 0x1161;
constexpr char32_t hangulTBase = 0x11A7;
constexpr char32_t hangulLCount = 19;
constexpr char32_t hangulVCount = 21;
constexpr char32_t hangulTCount = 28;
constexpr char32_t hangulNCount = hangulVCount * hangulTCount;
constexpr char32_t hangulSCount = hangulLCount * hangulNCount;

bool isHangulSyllable(char32_t c) { return c - hangulSBase < hangulSCount; }

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

uint8_t combiningClass(char32_t c) { return UnicodeTables::combiningClass(UnicodeTables::normalization(c)); }

// ---- UTF-8 ----

// The length of the run of ASCII bytes from `from`, eight bytes at a time while it can.
size_t asciiRunLength(std::string_view text, size_t from) {
    size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    while (i < text.size() && uint8_t(text[i]) < 0x80)
        ++i;
    return i - from;
}

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes the code point at `at`: its length in bytes, or 0 when the bytes there are not UTF-8. The second
// byte's range excludes overlongs, surrogates and values above U+10FFFF.
size_t decodeAt(std::string_view text, size_t at, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return uint8_t(text[at + i]); };
    const uint8_t lead = byte(0);
    const size_t available = text.size() - at;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0) {
        if (available < 2 || !isContinuation(byte(1)))
            return 0;
        codePoint = char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        if (available < 3 || byte(1) < low || byte(1) > high || !isContinuation(byte(2)))
            return 0;
        codePoint = char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        return 3;
    }
    if (lead < 0xF5) {
        const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        if (available < 4 || byte(1) < low || byte(1) > high || !isContinuation(byte(2)) ||
            !isContinuation(byte(3)))
            return 0;
        codePoint = char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
                    char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        return 4;
    }
    return 0;
}

// Decodes the code point at `at` like decodeAt, but gives U+FFFD for the maximal subpart of an ill-formed
// sequence there: the longest prefix of a well-formed sequence, or else one byte.
size_t decodeReplacingAt(std::string_view text, size_t at, char32_t& codePoint) {
    if (const size_t length = decodeAt(text, at, codePoint))
        return length;
    codePoint = replacementCharacter;
    const uint8_t lead = uint8_t(text[at]);
    size_t needed = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead < 0xE0) {
        needed = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        needed = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        needed = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    size_t length = 1;
    const auto inRange = [&](size_t i) { return uint8_t(text[i]) >= low && uint8_t(text[i]) <= high; };
    if (at + length < text.size() && inRange(at + length)) {
        ++length;
        while (length < needed && at + length < text.size() && isContinuation(uint8_t(text[at + length])))
            ++length;
    }
    // decodeAt failed, so the sequence is incomplete: length < needed.
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    if (!isScalarValue(c))
        c = replacementCharacter;
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | (c >> 12 & 0x3F)));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// ---- Quick checks ----

enum class Form { nfd, nfc };

// Follows a text one code point at a time while it is known to be in the form. Also remembers the last
// point where what came before can be kept as it is whatever follows: before a starter that is itself
// in the form (it neither decomposes nor composes with anything before it).
template <Form form>
class QuickChecker {
public:
    // False once the text is not known to be in the form.
    bool accept(char32_t c, size_t offset) {
        const uint32_t record = UnicodeTables::normalization(c);
        const uint8_t ccc = UnicodeTables::combiningClass(record);
        if (ccc != 0 && ccc < lastCcc_)
            return false;
        if constexpr (form == Form::nfc) {
            if (UnicodeTables::nfcQuickCheck(record) != QuickCheck::Yes)
                return false;
        } else {
            if (UnicodeTables::decompositionLength(record) != 0 || isHangulSyllable(c))
                return false;
        }
        if (ccc == 0)
            stableEnd_ = offset;
        lastCcc_ = ccc;
        return true;
    }
    // ASCII characters are starters in both forms.
    void acceptAscii(size_t lastOffset) {
        stableEnd_ = lastOffset;
        lastCcc_ = 0;
    }
    size_t stableEnd() const { return stableEnd_; }

private:
    size_t stableEnd_ = 0;
    uint8_t lastCcc_ = 0;
};

struct Utf8Check {
    bool valid = true;
    bool inForm = true;
    // When valid but not known to be in the form: the bytes before this offset are already in the form
    // and stay as they are.
    size_t stableEnd = 0;
};

template <Form form>
Utf8Check checkUtf8(std::string_view text) {
    Utf8Check result;
    QuickChecker<form> checker;
    size_t at = 0;
    while (at < text.size()) {
        if (const size_t ascii = asciiRunLength(text, at)) {
            at += ascii;
            checker.acceptAscii(at - 1);
            continue;
        }
        char32_t c;
        const size_t length = decodeAt(text, at, c);
        if (length == 0) {
            result.valid = false;
            return result;
        }
        if (!checker.accept(c, at)) {
            result.inForm = false;
            result.stableEnd = checker.stableEnd();
            result.valid = isValidUtf8(text.substr(at));
            return result;
        }
        at += length;
    }
    return result;
}

// The length of the longest prefix that is in the form and stays as it is: the whole text when all of
// it is known to be in the form.
template <Form form>
size_t stablePrefix(std::u32string_view text) {
    QuickChecker<form> checker;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!checker.accept(text[i], i))
            return checker.stableEnd();
    }
    return text.size();
}

// ---- Decomposition and composition ----

// Appends c to text already in canonical order, moving it back past the non-starters of a higher class.
void appendInCanonicalOrder(std::u32string& text, char32_t c, uint8_t ccc) {
    size_t at = text.size();
    text.push_back(c);
    if (ccc == 0)
        return;
    while (at > 0 && combiningClass(text[at - 1]) > ccc) {
        text[at] = text[at - 1];
        --at;
    }
    text[at] = c;
}

void appendDecomposed(std::u32string& out, char32_t c) {
    if (isHangulSyllable(c)) {
        const char32_t index = c - hangulSBase;
        out.push_back(hangulLBase + index / hangulNCount);
        out.push_back(hangulVBase + index % hangulNCount / hangulTCount);
        if (const char32_t t = index % hangulTCount)
            out.push_back(hangulTBase + t);
        return;
    }
    const uint32_t record = UnicodeTables::normalization(c);
    const size_t length = UnicodeTables::decompositionLength(record);
    if (length == 0) {
        appendInCanonicalOrder(out, c, UnicodeTables::combiningClass(record));
        return;
    }
    const char32_t* parts =
        UnicodeTables::canonicalDecompositions + UnicodeTables::decompositionOffset(record);
    for (size_t i = 0; i < length; ++i)
        appendInCanonicalOrder(out, parts[i], combiningClass(parts[i]));
}

// The primary composite of first and second, or 0 when there is none.
char32_t compose(char32_t first, char32_t second) {
    if (first - hangulLBase < hangulLCount && second - hangulVBase < hangulVCount)
        return hangulSBase + ((first - hangulLBase) * hangulVCount + (second - hangulVBase)) * hangulTCount;
    if (isHangulSyllable(first) && (first - hangulSBase) % hangulTCount == 0 &&
        second - hangulTBase - 1 < hangulTCount - 1)
        return first + (second - hangulTBase);
    // Only characters whose NFC quick check is Maybe combine with what precedes them.
    if (UnicodeTables::nfcQuickCheck(UnicodeTables::normalization(second)) != QuickCheck::Maybe)
        return 0;
    using UnicodeTables::Composition;
    const auto before = [](const Composition& entry, const Composition& key) {
        return entry.first < key.first || (entry.first == key.first && entry.second < key.second);
    };
    const auto& table = UnicodeTables::canonicalCompositions;
    const auto found =
        std::lower_bound(std::begin(table), std::end(table), Composition{first, second, 0}, before);
    if (found != std::end(table) && found->first == first && found->second == second)
        return found->composite;
    return 0;
}

// Canonical composition of a text in NFD, in place.
void composeInPlace(std::u32string& text) {
    constexpr size_t none = std::u32string::npos;
    size_t starter = none;
    uint8_t lastCcc = 0; // class of the last character kept after the starter
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const uint8_t ccc = combiningClass(c);
        // Characters after the starter in canonical order block c unless their class is lower than c's.
        if (starter != none && (kept == starter + 1 || (lastCcc != 0 && lastCcc < ccc))) {
            if (const char32_t composite = compose(text[starter], c)) {
                text[starter] = composite;
                continue;
            }
        }
        if (ccc == 0)
            starter = kept;
        lastCcc = ccc;
        text[kept++] = c;
    }
    text.resize(kept);
}

std::u32string decomposedPrefixed(std::u32string_view prefix, std::u32string_view rest) {
    std::u32string out;
    out.reserve(prefix.size() + rest.size() + rest.size() / 2);
    out.append(prefix);
    for (const char32_t c : rest)
        appendDecomposed(out, c);
    return out;
}

// NFD of text that is known to be valid UTF-8.
std::u32string decomposeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        at += decodeAt(text, at, c);
        appendDecomposed(out, c);
    }
    return out;
}

// ---- Case mapping ----

void appendMapping(std::u32string& out, char32_t c, uint32_t record) {
    const size_t length = UnicodeTables::mappingLength(record);
    if (length == 0) {
        out.push_back(c);
    } else if (length == 1) {
        out.push_back(char32_t(int32_t(c) + UnicodeTables::mappingDelta(record)));
    } else {
        const char32_t* parts = UnicodeTables::caseMappings + UnicodeTables::mappingOffset(record);
        out.append(parts, length);
    }
}

bool isCaseIgnorable(char32_t c) {
    return UnicodeTables::isCaseIgnorable(UnicodeTables::characterProperties(c));
}
bool isCased(char32_t c) { return UnicodeTables::isCased(UnicodeTables::characterProperties(c)); }

// Final_Sigma (Unicode Standard, table 3-17): a cased letter comes before, after case-ignorable characters,
// and none follows. As in ICU, a character that is both cased and case-ignorable counts as ignorable. Each
// scan stops at the nearest other sigma at the latest (a sigma is cased, not ignorable), so the scans of
// all sigmas of a text together read it at most twice.
bool isFinalSigmaAt(std::u32string_view text, size_t at) {
    size_t before = at;
    while (before > 0 && isCaseIgnorable(text[before - 1]))
        --before;
    if (before == 0 || !isCased(text[before - 1]))
        return false;
    size_t after = at + 1;
    while (after < text.size() && isCaseIgnorable(text[after]))
        ++after;
    return after == text.size() || !isCased(text[after]);
}

template <typename Convert>
std::string convertUtf8(std::string_view utf8, Convert convert) {
    const std::optional<std::u32string> decoded = decodeUtf8(utf8);
    if (!decoded)
        return std::string(utf8);
    return encodeUtf8(convert(*decoded));
}

} // namespace

std::string_view unicodeVersion() { return UnicodeTables::unicodeVersion; }

bool isValidUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        at += asciiRunLength(text, at);
        if (at == text.size())
            break;
        char32_t c;
        const size_t length = decodeAt(text, at, c);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t c;
        const size_t length = decodeAt(text, at, c);
        if (length == 0)
            return std::nullopt;
        out.push_back(c);
        at += length;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        appendUtf8(out, c);
    return out;
}

std::u32string nfd(std::u32string_view text) {
    const size_t stable = stablePrefix<Form::nfd>(text);
    if (stable == text.size())
        return std::u32string(text);
    return decomposedPrefixed(text.substr(0, stable), text.substr(stable));
}

std::u32string nfc(std::u32string_view text) {
    const size_t stable = stablePrefix<Form::nfc>(text);
    if (stable == text.size())
        return std::u32string(text);
    std::u32string rest = decomposedPrefixed({}, text.substr(stable));
    composeInPlace(rest);
    std::u32string out;
    out.reserve(stable + rest.size());
    out.append(text.substr(0, stable));
    out.append(rest);
    return out;
}

std::string nfd(std::string_view utf8) {
    const Utf8Check check = checkUtf8<Form::nfd>(utf8);
    if (!check.valid || check.inForm)
        return std::string(utf8);
    std::string out(utf8.substr(0, check.stableEnd));
    for (const char32_t c : decomposeUtf8(utf8.substr(check.stableEnd)))
        appendUtf8(out, c);
    return out;
}

std::string nfc(std::string_view utf8) {
    const Utf8Check check = checkUtf8<Form::nfc>(utf8);
    if (!check.valid || check.inForm)
        return std::string(utf8);
    std::u32string rest = decomposeUtf8(utf8.substr(check.stableEnd));
    composeInPlace(rest);
    std::string out(utf8.substr(0, check.stableEnd));
    for (const char32_t c : rest)
        appendUtf8(out, c);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    const Utf8Check checkA = checkUtf8<Form::nfc>(a);
    if (!checkA.valid)
        return false;
    const Utf8Check checkB = checkUtf8<Form::nfc>(b);
    if (!checkB.valid || (checkA.inForm && checkB.inForm))
        return false;
    return decomposeUtf8(a) == decomposeUtf8(b);
}

GeneralCategory generalCategory(char32_t c) {
    return UnicodeTables::generalCategory(UnicodeTables::characterProperties(c));
}

bool isWhiteSpace(char32_t c) { return UnicodeTables::isWhiteSpace(UnicodeTables::characterProperties(c)); }

std::u32string toLowercase(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == UnicodeTables::capitalSigma && isFinalSigmaAt(text, i))
            out.push_back(UnicodeTables::finalSigma);
        else
            appendMapping(out, c, UnicodeTables::lowercaseMapping(c));
    }
    return out;
}

std::string toLowercase(std::string_view utf8) {
    // Most track and bank names are ASCII, where only A-Z change; names are lowered row by row on
    // every capture of a large project.
    if (asciiRunLength(utf8, 0) == utf8.size()) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    return convertUtf8(utf8, [](std::u32string_view text) { return toLowercase(text); });
}

std::u32string toCasefold(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        appendMapping(out, c, UnicodeTables::caseFolding(c));
    return out;
}

std::string toCasefold(std::string_view utf8) {
    return convertUtf8(utf8, [](std::u32string_view text) { return toCasefold(text); });
}

std::u32string decodeUtf8Replacing(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        at += decodeReplacingAt(text, at, c);
        out.push_back(c);
    }
    return out;
}

std::u32string canonicalCaseFold(std::u32string_view text) { return nfd(toCasefold(nfd(text))); }

std::u32string canonicalCaseFold(std::string_view utf8) {
    return canonicalCaseFold(decodeUtf8Replacing(utf8));
}

std::weak_ordering compareCaseless(std::string_view a, std::string_view b) {
    // While both texts are ASCII their forms are their ASCII lower-case letters. A difference between two
    // ASCII characters decides, since a starter's place in the form does not depend on what follows it.
    const auto lower = [](uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? uint8_t(byte + 32) : byte; };
    const size_t common = std::min(a.size(), b.size());
    size_t at = 0;
    for (; at < common; ++at) {
        const uint8_t x = uint8_t(a[at]);
        const uint8_t y = uint8_t(b[at]);
        if ((x | y) >= 0x80)
            break;
        if (lower(x) != lower(y))
            return lower(x) < lower(y) ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Every code point has a non-empty form, so a text that ends first comes first.
    if (at == common)
        return a.size() <=> b.size();
    // The ASCII prefix is equal in both and no later character reorders into it or changes it.
    const std::u32string formA = canonicalCaseFold(a.substr(at));
    const std::u32string formB = canonicalCaseFold(b.substr(at));
    return formA <=> formB;
}

std::string_view trimWhiteSpace(std::string_view utf8) {
    // Most names begin and end with an ASCII character that is no white space: nothing to decode. Every
    // track name is trimmed several times on each read of a full project's list.
    static const std::array<bool, 0x80> asciiWhiteSpace = [] {
        std::array<bool, 0x80> table{};
        for (char32_t c = 0; c < 0x80; ++c)
            table[c] = isWhiteSpace(c);
        return table;
    }();
    if (!utf8.empty()) {
        const auto first = uint8_t(utf8.front());
        const auto last = uint8_t(utf8.back());
        if (first < 0x80 && last < 0x80 && !asciiWhiteSpace[first] && !asciiWhiteSpace[last]) return utf8;
    }
    size_t begin = 0;
    while (begin < utf8.size()) {
        char32_t c = 0;
        const size_t length = decodeAt(utf8, begin, c);
        if (length == 0 || !isWhiteSpace(c))
            break;
        begin += length;
    }
    size_t end = utf8.size();
    while (end > begin) {
        // The last code point starts at most three continuation bytes before the end.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && isContinuation(uint8_t(utf8[start])))
            --start;
        char32_t c = 0;
        if (decodeAt(utf8.substr(0, end), start, c) != end - start || !isWhiteSpace(c))
            break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

bool isDiacriticMark(char32_t c) {
    return UnicodeTables::diacriticMark(c) != 0;
}

std::u32string caseAndDiacriticFold(std::u32string_view text) {
    std::u32string form = canonicalCaseFold(text);
    std::erase_if(form, isDiacriticMark);
    // Some diacritical marks have class 0: taking one out can join two runs of marks into one that canonical
    // order must sort again.
    return nfd(form);
}

std::u32string caseAndDiacriticFold(std::string_view utf8) {
    return caseAndDiacriticFold(decodeUtf8Replacing(utf8));
}

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
    return a == b || caseAndDiacriticFold(a) == caseAndDiacriticFold(b);
}

} // namespace UnicodeText
