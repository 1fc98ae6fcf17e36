#!/usr/bin/env python3
"""Generates OrvikCore's Unicode tables from the Unicode Character Database.

    generate_tables.py [UCD_DIR] [--output DIR]

UCD_DIR defaults to /usr/share/unicode (Debian's unicode-data package); DIR defaults to
Sources/OrvikCore/Foundation/Unicode of this repository. Writes UnicodeTables.hpp and UnicodeTables.cpp. The output
depends only on the input files, so the committed copies can be checked by regenerating them.

The script has four sections:
  1. Reading the database: UnicodeData.txt and the "code point range ; value" property files.
  2. Emitting C++: two-stage lookup tables, arrays and verbatim declarations.
  3. One function per group of tables (normalisation, character properties, case mapping, diacritics).
     Each returns the items it emits.
  4. Writing the files.
To add tables, write a function for section 3 that returns Items and list it in TABLE_GROUPS.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
CODE_POINT_COUNT = MAX_CODE_POINT + 1

# ---------------------------------------------------------------------------------------------------------
# 1. Reading the database
# ---------------------------------------------------------------------------------------------------------


class Ucd:
    """The database folder. UnicodeData.txt is read once, when first asked for."""

    def __init__(self, directory):
        self.directory = directory
        self._unicode_data = None
        self._versions = {}

    def path(self, name):
        return os.path.join(self.directory, name)

    def unicode_data(self):
        """Code point -> the fields of its UnicodeData.txt line; the <..., First>/<..., Last> ranges are
        expanded, each code point getting the range's fields with the name of the range."""
        if self._unicode_data is None:
            data = {}
            first = None
            with open(self.path("UnicodeData.txt"), encoding="utf-8") as file:
                for line in file:
                    fields = line.rstrip("\n").split(";")
                    code_point = int(fields[0], 16)
                    name = fields[1]
                    if name.endswith(", First>"):
                        first = code_point
                        continue
                    if name.endswith(", Last>"):
                        for member in range(first, code_point + 1):
                            data[member] = fields
                        first = None
                        continue
                    data[code_point] = fields
            self._unicode_data = data
        return self._unicode_data

    def properties(self, name):
        """(first, last, fields) for each data line of a "range ; field ; field # comment" file."""
        with open(self.path(name), encoding="utf-8") as file:
            for line in file:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                fields = [field.strip() for field in line.split(";")]
                first, _, last = fields[0].partition("..")
                yield int(first, 16), int(last or first, 16), fields[1:]

    def code_points_with(self, file_name, property_name):
        """Code point -> value (True for a binary property) of the lines of file_name that name
        property_name."""
        result = {}
        for first, last, fields in self.properties(file_name):
            if fields[0] != property_name:
                continue
            for code_point in range(first, last + 1):
                result[code_point] = fields[1] if len(fields) > 1 else True
        return result

    def version(self, file_name):
        """The Unicode version named on the first line of a database file, "# Name-15.0.0.txt"."""
        if file_name not in self._versions:
            with open(self.path(file_name), encoding="utf-8") as file:
                first_line = file.readline()
            match = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first_line)
            if not match:
                sys.exit(f"{file_name}: no version on its first line")
            self._versions[file_name] = match.group(1)
        return self._versions[file_name]


# ---------------------------------------------------------------------------------------------------------
# 2. Emitting C++
# ---------------------------------------------------------------------------------------------------------

C_TYPES = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "char32_t": 4}


class Item:
    """Text for the header (declarations) and for the source file (definitions)."""

    def __init__(self, declaration="", definition=""):
        self.declaration = declaration
        self.definition = definition


def comment(text):
    return "".join(f"// {line}".rstrip() + "\n" for line in text.strip().splitlines())


def array_body(values, hexadecimal=False, width=110):
    """The comma-separated values of an array initialiser, wrapped at `width` columns."""
    lines = []
    line = "   "
    for value in values:
        token = f" 0x{value:X}," if hexadecimal else f" {value},"
        if len(line) + len(token) > width:
            lines.append(line)
            line = "   "
        line += token
    if line.strip():
        lines.append(line)
    return "\n".join(lines) + "\n"


def array_item(name, c_type, values, description, hexadecimal=False):
    declaration = comment(description)
    declaration += f"extern const {c_type} {name}[{len(values)}];\n"
    definition = f"const {c_type} {name}[{len(values)}] = {{\n"
    definition += array_body(values, hexadecimal)
    definition += "};\n"
    return Item(declaration, definition)


def two_stage_table(name, c_type, values, description):
    """An Item that maps every code point to values[code_point] through two arrays: a block index per
    2^shift code points, and the distinct blocks. Code points from the table's limit up read as 0, so
    values must be 0 for the code points most often absent. The accessor is `c_type name(char32_t)`.
    Block size is chosen for the smallest tables; identical blocks are stored once."""
    assert len(values) == CODE_POINT_COUNT
    value_size = C_TYPES[c_type]
    limit = CODE_POINT_COUNT
    while limit > 0 and values[limit - 1] == 0:
        limit -= 1
    best = None
    for shift in range(4, 11):
        block_size = 1 << shift
        rounded_limit = -(-limit // block_size) * block_size
        block_ids = {}
        index = []
        for start in range(0, rounded_limit, block_size):
            block = tuple(values[start:start + block_size]) if start < limit else (0,) * block_size
            if len(block) < block_size:
                block += (0,) * (block_size - len(block))
            index.append(block_ids.setdefault(block, len(block_ids)))
        index_type = "uint8_t" if len(block_ids) <= 0x100 else "uint16_t"
        assert len(block_ids) <= 0x10000
        size = len(index) * C_TYPES[index_type] + len(block_ids) * block_size * value_size
        if best is None or size < best[0]:
            best = (size, shift, rounded_limit, index_type, index, list(block_ids))
    size, shift, rounded_limit, index_type, index, blocks = best
    flat_blocks = [value for block in blocks for value in block]

    declaration = comment(description)
    declaration += f"extern const {index_type} {name}BlockIndex[{len(index)}];\n"
    declaration += f"extern const {c_type} {name}Blocks[{len(flat_blocks)}];\n"
    lookup = f"lookup<{shift}, 0x{rounded_limit:X}>({name}BlockIndex, {name}Blocks, codePoint)"
    declaration += f"inline {c_type} {name}(char32_t codePoint) {{\n    return {lookup};\n}}\n"
    definition = f"const {index_type} {name}BlockIndex[{len(index)}] = {{\n{array_body(index)}}};\n"
    definition += f"const {c_type} {name}Blocks[{len(flat_blocks)}] = {{\n{array_body(flat_blocks)}}};\n"
    return Item(declaration, definition)


HEADER_PRELUDE = """\
#include <cstddef>
#include <cstdint>

namespace UnicodeTables {

// Two-stage table lookup: the block of a code point, then its place in the block. Code points from
// Limit up have no entry and read as 0.
template <unsigned Shift, char32_t Limit, typename Index, typename Value>
inline Value lookup(const Index* blockIndex, const Value* blocks, char32_t codePoint) {
    if (codePoint >= Limit)
        return 0;
    constexpr char32_t mask = (char32_t(1) << Shift) - 1;
    return blocks[(size_t(blockIndex[codePoint >> Shift]) << Shift) | (codePoint & mask)];
}
"""

# ---------------------------------------------------------------------------------------------------------
# 3. Tables
# ---------------------------------------------------------------------------------------------------------

HANGUL_SYLLABLES = range(0xAC00, 0xAC00 + 11172)

# Bit layout of the normalisation record (described in the emitted header). 0 is the record of most code
# points: class 0, quick check Yes, no decomposition.
CCC_BITS = 8
QUICK_CHECK_SHIFT = 8
DECOMPOSITION_LENGTH_SHIFT = 10
DECOMPOSITION_LENGTH_BITS = 3
DECOMPOSITION_OFFSET_SHIFT = 13
QUICK_CHECK_VALUES = {"Y": 0, "M": 1, "N": 2}


def normalization_tables(ucd):
    data = ucd.unicode_data()
    combining_class = {cp: int(fields[3]) for cp, fields in data.items() if fields[3] != "0"}
    canonical = {}  # code point -> its one-level canonical decomposition
    for code_point, fields in data.items():
        mapping = fields[5]
        if mapping and not mapping.startswith("<"):
            canonical[code_point] = [int(part, 16) for part in mapping.split()]

    def full_decomposition(code_point):
        if code_point not in canonical:
            return [code_point]
        return [part for child in canonical[code_point] for part in full_decomposition(child)]

    decompositions = {cp: full_decomposition(cp) for cp in canonical}
    # The decomposing code appends these as they are, so they must already be in canonical order.
    for code_point, parts in decompositions.items():
        classes = [combining_class.get(part, 0) for part in parts]
        for before, after in zip(classes, classes[1:]):
            if after != 0 and before > after:
                sys.exit(f"the decomposition of {code_point:04X} is not in canonical order")

    # Primary composites: every canonical pair mapping except the excluded ones, the singletons and
    # those whose character or first part is not a starter.
    exclusions = {first for first, last, _ in ucd.properties("CompositionExclusions.txt")
                  for first in range(first, last + 1)}
    full_exclusion = set()
    for code_point, parts in canonical.items():
        if (code_point in exclusions or len(parts) == 1 or combining_class.get(code_point, 0) != 0
                or combining_class.get(parts[0], 0) != 0):
            full_exclusion.add(code_point)
    derived_exclusion = set(ucd.code_points_with("DerivedNormalizationProps.txt",
                                                 "Full_Composition_Exclusion"))
    if full_exclusion != derived_exclusion:
        sys.exit("Full_Composition_Exclusion differs from the exclusions derived from the data: "
                 + " ".join(f"{cp:04X}" for cp in sorted(full_exclusion ^ derived_exclusion)))
    compositions = sorted((parts[0], parts[1], cp) for cp, parts in canonical.items()
                          if cp not in full_exclusion)

    quick_check = ucd.code_points_with("DerivedNormalizationProps.txt", "NFC_QC")
    # The composition code only looks for a composite when the second character may combine backwards.
    for _, second, _ in compositions:
        if quick_check.get(second) != "M":
            sys.exit(f"{second:04X} composes with a preceding character but its NFC_QC is not Maybe")
    for code_point in HANGUL_SYLLABLES:
        if code_point in canonical or code_point in quick_check:
            sys.exit(f"Hangul syllable {code_point:04X} has data the algorithm would ignore")

    pool = []
    pool_offsets = {}
    records = [0] * CODE_POINT_COUNT
    for code_point in range(CODE_POINT_COUNT):
        ccc = combining_class.get(code_point, 0)
        record = ccc | QUICK_CHECK_VALUES[quick_check.get(code_point, "Y")] << QUICK_CHECK_SHIFT
        if code_point in decompositions:
            parts = tuple(decompositions[code_point])
            assert 0 < len(parts) < 1 << DECOMPOSITION_LENGTH_BITS
            if parts not in pool_offsets:
                pool_offsets[parts] = len(pool)
                pool.extend(parts)
            record |= len(parts) << DECOMPOSITION_LENGTH_SHIFT
            record |= pool_offsets[parts] << DECOMPOSITION_OFFSET_SHIFT
        records[code_point] = record
    assert len(pool) < 1 << (32 - DECOMPOSITION_OFFSET_SHIFT)

    quick_yes, quick_maybe, quick_no = (QUICK_CHECK_VALUES[key] for key in "YMN")
    ccc_mask = (1 << CCC_BITS) - 1
    length_mask = (1 << DECOMPOSITION_LENGTH_BITS) - 1
    layout = Item(f"""\
// The normalisation record of a code point: canonical combining class, NFC quick check, and where its
// full canonical decomposition lies in canonicalDecompositions. Hangul syllables have no decomposition
// here: they decompose by arithmetic.
enum class QuickCheck : uint8_t {{ Yes = {quick_yes}, Maybe = {quick_maybe}, No = {quick_no} }};
inline uint8_t combiningClass(uint32_t record) {{ return uint8_t(record & 0x{ccc_mask:X}); }}
inline QuickCheck nfcQuickCheck(uint32_t record) {{ return QuickCheck((record >> {QUICK_CHECK_SHIFT}) & 3); }}
inline size_t decompositionLength(uint32_t record) {{
    return (record >> {DECOMPOSITION_LENGTH_SHIFT}) & {length_mask};
}}
inline size_t decompositionOffset(uint32_t record) {{ return record >> {DECOMPOSITION_OFFSET_SHIFT}; }}

// A primary composite and the two characters it composes from; canonicalCompositions is sorted by
// (first, second).
struct Composition {{
    char32_t first;
    char32_t second;
    char32_t composite;
}};
""")
    composition_definition = f"const Composition canonicalCompositions[{len(compositions)}] = {{\n"
    composition_definition += "".join(f"    {{0x{first:X}, 0x{second:X}, 0x{composite:X}}},\n"
                                      for first, second, composite in compositions)
    composition_definition += "};\n"
    return [
        layout,
        two_stage_table("normalization", "uint32_t", records, "Normalisation record per code point."),
        array_item("canonicalDecompositions", "char32_t", pool,
                   "Full canonical decompositions, already in canonical order.", hexadecimal=True),
        Item(f"extern const Composition canonicalCompositions[{len(compositions)}];\n",
             composition_definition),
    ]


# General categories in the order of PropertyValueAliases.txt, except that Unassigned comes first: it is
# the category of most code points and of those above a table's limit, which read as 0.
def general_categories(ucd):
    """(abbreviation, long name) of each general category, groups such as L and LC left out."""
    categories = []
    with open(ucd.path("PropertyValueAliases.txt"), encoding="utf-8") as file:
        for line in file:
            if not line.startswith("gc ") or "#" in line:
                continue
            fields = [field.strip() for field in line.split(";")]
            categories.append((fields[1], fields[2]))
    categories.sort(key=lambda category: category[0] != "Cn")
    if categories[0][0] != "Cn" or len(categories) > 32:
        sys.exit("PropertyValueAliases.txt: unexpected general categories")
    return categories


def lower_camel(long_name):
    words = long_name.split("_")
    return words[0].lower() + "".join(word.capitalize() for word in words[1:])


# Bit layout of the character property record: the general category, then three binary properties.
GENERAL_CATEGORY_BITS = 5
WHITE_SPACE_BIT = 5
CASED_BIT = 6
CASE_IGNORABLE_BIT = 7


def property_tables(ucd):
    categories = general_categories(ucd)
    category_value = {abbreviation: value for value, (abbreviation, _) in enumerate(categories)}
    data = ucd.unicode_data()
    white_space = ucd.code_points_with("PropList.txt", "White_Space")
    cased = ucd.code_points_with("DerivedCoreProperties.txt", "Cased")
    case_ignorable = ucd.code_points_with("DerivedCoreProperties.txt", "Case_Ignorable")
    records = [0] * CODE_POINT_COUNT
    for code_point in range(CODE_POINT_COUNT):
        fields = data.get(code_point)
        category = fields[2] if fields else "Cn"
        if category not in category_value:
            sys.exit(f"{code_point:04X} has the unknown general category {category}")
        record = category_value[category]
        record |= (code_point in white_space) << WHITE_SPACE_BIT
        record |= (code_point in cased) << CASED_BIT
        record |= (code_point in case_ignorable) << CASE_IGNORABLE_BIT
        records[code_point] = record

    enumerators = "".join(f"    {lower_camel(name)} = {value}, // {abbreviation}\n"
                          for value, (abbreviation, name) in enumerate(categories))
    category_mask = (1 << GENERAL_CATEGORY_BITS) - 1
    layout = Item(f"""\
// The general categories, named after their long names in PropertyValueAliases.txt.
enum class GeneralCategory : uint8_t {{
{enumerators}}};

// The property record of a code point: its general category and the binary properties White_Space,
// Cased and Case_Ignorable (the last two decide the final form of capital sigma when lower-casing).
inline GeneralCategory generalCategory(uint8_t record) {{ return GeneralCategory(record & 0x{category_mask:X}); }}
inline bool isWhiteSpace(uint8_t record) {{ return (record >> {WHITE_SPACE_BIT}) & 1; }}
inline bool isCased(uint8_t record) {{ return (record >> {CASED_BIT}) & 1; }}
inline bool isCaseIgnorable(uint8_t record) {{ return (record >> {CASE_IGNORABLE_BIT}) & 1; }}
""")
    return [layout, two_stage_table("characterProperties", "uint8_t", records,
                                    "Property record per code point.")]


# Bit layout of a case mapping record (described in the emitted header).
MAPPING_LENGTH_SHIFT = 24
MAPPING_VALUE_MASK = (1 << MAPPING_LENGTH_SHIFT) - 1
CAPITAL_SIGMA = 0x03A3
FINAL_SIGMA = 0x03C2


def case_mapping_tables(ucd):
    data = ucd.unicode_data()
    lowercase = {}  # code point -> its full lower-case mapping, where it differs from the code point
    for code_point, fields in data.items():
        if fields[13]:
            lowercase[code_point] = [int(fields[13], 16)]
    # SpecialCasing.txt: the unconditional full mappings replace the simple ones. Of the conditional ones,
    # only the language-independent final sigma belongs to the default mapping; the code applies it.
    for code_point, _, fields in ucd.properties("SpecialCasing.txt"):
        condition = fields[3] if len(fields) > 4 else ""
        lower = [int(part, 16) for part in fields[0].split()]
        if not condition:
            lowercase[code_point] = lower
        elif condition.split()[0][0].isupper():
            if (code_point, condition, lower) != (CAPITAL_SIGMA, "Final_Sigma", [FINAL_SIGMA]):
                sys.exit(f"SpecialCasing.txt: unexpected language-independent condition for {code_point:04X}")
    folding = {}
    for code_point, _, fields in ucd.properties("CaseFolding.txt"):
        if fields[0] in ("C", "F"):
            folding[code_point] = [int(part, 16) for part in fields[1].split()]

    pool = []
    pool_offsets = {}

    def records_of(mappings):
        records = [0] * CODE_POINT_COUNT
        for code_point, parts in mappings.items():
            if parts == [code_point]:
                continue
            if len(parts) == 1:
                delta = parts[0] - code_point
                assert -(1 << 23) <= delta < 1 << 23
                value = delta & MAPPING_VALUE_MASK
            else:
                parts = tuple(parts)
                if parts not in pool_offsets:
                    pool_offsets[parts] = len(pool)
                    pool.extend(parts)
                value = pool_offsets[parts]
            records[code_point] = len(parts) << MAPPING_LENGTH_SHIFT | value
        return records

    lowercase_records = records_of(lowercase)
    folding_records = records_of(folding)
    assert len(pool) <= MAPPING_VALUE_MASK
    layout = Item(f"""\
// A case mapping record: 0 when the code point maps to itself; otherwise the length of its mapping in
// code points and, for one code point, the difference to it (24-bit two's complement, so that runs of
// letters share blocks), for more, the offset of the mapping in caseMappings.
inline size_t mappingLength(uint32_t record) {{ return record >> {MAPPING_LENGTH_SHIFT}; }}
inline int32_t mappingDelta(uint32_t record) {{ return int32_t(record << 8) >> 8; }}
inline size_t mappingOffset(uint32_t record) {{ return record & 0x{MAPPING_VALUE_MASK:X}; }}

// Capital sigma lower-cases to the final sigma at the end of a word (SpecialCasing.txt, Final_Sigma).
inline constexpr char32_t capitalSigma = 0x{CAPITAL_SIGMA:X};
inline constexpr char32_t finalSigma = 0x{FINAL_SIGMA:X};
""")
    return [
        layout,
        two_stage_table("lowercaseMapping", "uint32_t", lowercase_records,
                        "Full default lower-case mapping per code point (UnicodeData.txt and the "
                        "unconditional\nmappings of SpecialCasing.txt)."),
        two_stage_table("caseFolding", "uint32_t", folding_records,
                        "Full case folding per code point (CaseFolding.txt, statuses C and F)."),
        array_item("caseMappings", "char32_t", pool, "Case mappings longer than one code point.",
                   hexadecimal=True),
    ]


def diacritic_tables(ucd):
    """The marks that folding ignoring diacritics removes from a canonical decomposition: nonspacing
    marks (general category Mn) with the Diacritic property of PropList.txt. Spacing accents such as "^"
    and "`" are Diacritic too but are characters of their own; vowel signs that are nonspacing marks
    without the property (Devanagari, Thai) are letters, not diacritics."""
    data = ucd.unicode_data()
    diacritic = ucd.code_points_with("PropList.txt", "Diacritic")
    records = [0] * CODE_POINT_COUNT
    for code_point in diacritic:
        fields = data.get(code_point)
        if fields and fields[2] == "Mn":
            records[code_point] = 1
    return [two_stage_table("diacriticMark", "uint8_t", records,
                            "1 for a nonspacing mark (Mn) with the Diacritic property (PropList.txt), "
                            "else 0.")]


TABLE_GROUPS = [
    ("Normalisation", normalization_tables),
    ("Character properties", property_tables),
    ("Case mapping", case_mapping_tables),
    ("Diacritics", diacritic_tables),
]

# The files that must agree on the version; the version is recorded in the output.
VERSIONED_FILES = ["DerivedNormalizationProps.txt", "CompositionExclusions.txt", "PropList.txt",
                   "DerivedCoreProperties.txt", "PropertyValueAliases.txt", "SpecialCasing.txt",
                   "CaseFolding.txt"]

# ---------------------------------------------------------------------------------------------------------
# 4. Writing the files
# ---------------------------------------------------------------------------------------------------------

BANNER = "// Generated by tools/unicode/generate_tables.py from the Unicode Character Database {version}.\n" \
         "// Do not edit: change the script and run it again.\n"


def render(ucd):
    versions = {name: ucd.version(name) for name in VERSIONED_FILES}
    if len(set(versions.values())) != 1:
        sys.exit(f"the database files disagree on their version: {versions}")
    version = next(iter(versions.values()))
    banner = BANNER.format(version=version)

    header = banner + "#pragma once\n\n" + HEADER_PRELUDE
    header += f'\ninline constexpr char unicodeVersion[] = "{version}";\n'
    source = banner + '#include "UnicodeTables.hpp"\n\nnamespace UnicodeTables {\n'
    for title, build in TABLE_GROUPS:
        items = build(ucd)
        header += f"\n// {title}\n\n" + "\n".join(item.declaration for item in items if item.declaration)
        source += f"\n// {title}\n\n" + "\n".join(item.definition for item in items if item.definition)
    header += "\n} // namespace UnicodeTables\n"
    source += "\n} // namespace UnicodeTables\n"
    return header, source


def main():
    repository = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ucd", nargs="?", default="/usr/share/unicode",
                        help="folder of the Unicode Character Database files")
    parser.add_argument("--output", default=os.path.join(repository, "Sources", "OrvikCore", "Foundation", "Unicode"),
                        help="folder to write UnicodeTables.hpp and UnicodeTables.cpp into")
    arguments = parser.parse_args()

    header, source = render(Ucd(arguments.ucd))
    os.makedirs(arguments.output, exist_ok=True)
    for name, text in (("UnicodeTables.hpp", header), ("UnicodeTables.cpp", source)):
        with open(os.path.join(arguments.output, name), "w", encoding="utf-8", newline="\n") as file:
            file.write(text)


if __name__ == "__main__":
    main()
