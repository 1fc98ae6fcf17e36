# Tests that need Linux-only oracles (ICU, python3 generators). The Windows build runs the rest.

# Our normalisation against ICU's for every code point.
find_package(ICU REQUIRED COMPONENTS uc)
add_executable(UnicodeICUTest LinuxOnly/UnicodeICUTest.cpp)
target_link_libraries(UnicodeICUTest PRIVATE OrvikCoreFoundation ICU::uc GTest::gtest_main)
target_include_directories(UnicodeICUTest PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Support)
# Each comparison walks every code point and takes up to a minute under the sanitizers: one CTest test
# each, so that they run beside the others rather than one after another; a last one runs the rest.
set(ORVIK_ICU_COMPARISONS NormalizationMatchesForEveryCodePoint LowercasingAndFoldingMatchForEveryCodePoint
    CaselessFormAndOrderMatchForEveryCodePoint DiacriticMarksAndFormMatchForEveryCodePoint)
foreach(comparison IN LISTS ORVIK_ICU_COMPARISONS)
    add_test(NAME UnicodeICUTest.${comparison} COMMAND UnicodeICUTest --gtest_filter=UnicodeICU.${comparison})
    set_tests_properties(UnicodeICUTest.${comparison} PROPERTIES TIMEOUT 300 LABELS LinuxOnly)
endforeach()
list(TRANSFORM ORVIK_ICU_COMPARISONS PREPEND "UnicodeICU." OUTPUT_VARIABLE ORVIK_ICU_SEPARATE)
list(JOIN ORVIK_ICU_SEPARATE ":" ORVIK_ICU_SEPARATE)
add_test(NAME UnicodeICUTest COMMAND UnicodeICUTest --gtest_filter=-${ORVIK_ICU_SEPARATE})
set_tests_properties(UnicodeICUTest PROPERTIES TIMEOUT 300 LABELS LinuxOnly)

# The committed Unicode tables must be exactly what the generator makes from the installed database.
add_test(NAME UnicodeGenerateTables
    COMMAND sh -c [["$0" "$1" --output "$2" &&
        cmp "$2/UnicodeTables.hpp" "$3/UnicodeTables.hpp" && cmp "$2/UnicodeTables.cpp" "$3/UnicodeTables.cpp"]]
        "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/unicode/generate_tables.py"
        "${CMAKE_BINARY_DIR}/unicode/generated" "${PROJECT_SOURCE_DIR}/Sources/OrvikCore/Foundation/Unicode")
set_tests_properties(UnicodeGenerateTables PROPERTIES TIMEOUT 120 LABELS LinuxOnly)

# A mapping profile survives SIGKILL at any moment of saving and recovery (posix_spawn and kill are Linux
# calls). The program starts itself again as its children, so it has a main of its own.
add_executable(MappingStoreKillTest LinuxOnly/MappingStoreKillTest.cpp)
target_link_libraries(MappingStoreKillTest PRIVATE OrvikCoreMappingStore GTest::gtest)
target_include_directories(MappingStoreKillTest PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Support)
target_compile_definitions(MappingStoreKillTest PRIVATE ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
add_test(NAME MappingStoreKillTest COMMAND MappingStoreKillTest)
set_tests_properties(MappingStoreKillTest PROPERTIES TIMEOUT 120 LABELS LinuxOnly)

# The load measurement's command line: its help, and a clear refusal of a folder without the host.
# (Fault found: a wrong or missing host folder ended in a Python traceback.)
add_test(NAME HostLoadCommandLine
    COMMAND sh -c [["$0" "$1" --help | grep -q "^usage: host_load.py HOST_FOLDER" &&
        out=$("$0" "$1" "$2" 2>&1); test $? -eq 2 && echo "$out" | grep -q "no OrvikConnection program in" &&
        out=$("$0" "$1" 2>&1); test $? -eq 2 && echo "$out" | grep -q "^host_load: usage:"]]
        "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/Benchmarks/host_load.py" "${CMAKE_CURRENT_SOURCE_DIR}")
set_tests_properties(HostLoadCommandLine PROPERTIES TIMEOUT 60 LABELS LinuxOnly)
