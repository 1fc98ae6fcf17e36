# The loopback MIDI port setup library. Its port setup runs against a fake Windows MIDI Services in
# PortSetupTest; NativeMidiLibraryTest loads the built library at run time from beside itself and calls its
# exports (on Linux over the stand-in's port entries in a work folder of its own, on Windows the real
# half under Wine on an older Windows). MidiServicesTest drives the exports of the Windows build through
# the Windows Runtime against FakeMidiServer.dll, which it registers in the Wine prefix.
foreach(name PortSetupTest Utf16TextTest)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/Tests/NativeMidiSetup/${name}.cpp)
    target_link_libraries(${name} PRIVATE OrvikNativeMidiSetup GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS NativeMidiSetup)
endforeach()

set(ORVIK_NATIVE_MIDI_TEST_DIR "${CMAKE_BINARY_DIR}/Tests/native-midi-setup")
# The file name as Sources/NativeMidiSetup gives it (no "lib" on Windows): an OUTPUT may not ask the target.
if(WIN32)
    set(ORVIK_NATIVE_MIDI_FILE "OrvikNativeMidi${CMAKE_SHARED_LIBRARY_SUFFIX}")
else()
    set(ORVIK_NATIVE_MIDI_FILE "${CMAKE_SHARED_LIBRARY_PREFIX}OrvikNativeMidi${CMAKE_SHARED_LIBRARY_SUFFIX}")
endif()
set(ORVIK_NATIVE_MIDI_COPY "${ORVIK_NATIVE_MIDI_TEST_DIR}/${ORVIK_NATIVE_MIDI_FILE}")
add_custom_command(OUTPUT "${ORVIK_NATIVE_MIDI_COPY}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:OrvikNativeMidi> "${ORVIK_NATIVE_MIDI_COPY}"
    DEPENDS OrvikNativeMidi
    COMMENT "Placing the port setup library beside its test")
add_custom_target(NativeMidiLibraryCopy DEPENDS "${ORVIK_NATIVE_MIDI_COPY}")

add_executable(NativeMidiLibraryTest ${PROJECT_SOURCE_DIR}/Tests/NativeMidiSetup/NativeMidiLibraryTest.cpp)
add_dependencies(NativeMidiLibraryTest NativeMidiLibraryCopy)
target_link_libraries(NativeMidiLibraryTest PRIVATE GTest::gtest_main)
target_include_directories(NativeMidiLibraryTest PRIVATE ${PROJECT_SOURCE_DIR}/Sources/NativeMidiSetup/include)
target_compile_definitions(NativeMidiLibraryTest PRIVATE
    ORVIK_NATIVE_MIDI_FILE="${ORVIK_NATIVE_MIDI_FILE}"
    ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
set_target_properties(NativeMidiLibraryTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ORVIK_NATIVE_MIDI_TEST_DIR}")
if(WIN32)
    target_compile_definitions(NativeMidiLibraryTest PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
    target_link_libraries(NativeMidiLibraryTest PRIVATE ole32)
else()
    target_link_libraries(NativeMidiLibraryTest PRIVATE ${CMAKE_DL_LIBS})
endif()
add_test(NAME NativeMidiLibraryTest COMMAND NativeMidiLibraryTest)
# Every test sets a folder of its own; this one keeps a test that forgets out of the shared default.
# LeakSanitizer's exit-time scan of this program (a dlopen'ed library with thread-local state) crashed once
# in its own tracer under a loaded parallel run; the library's logic is leak-checked in PortSetupTest, which
# links it statically, so the scan is left out here.
set_tests_properties(NativeMidiLibraryTest PROPERTIES TIMEOUT 300 LABELS NativeMidiSetup
    ENVIRONMENT "ORVIK_STANDIN_DIR=${ORVIK_TEST_WORK_DIR}/native-midi-setup/default;ASAN_OPTIONS=detect_leaks=0")

if(WIN32)
    # The in-process server of the Windows MIDI Services classes, beside the test that registers it.
    add_library(FakeMidiServer SHARED ${PROJECT_SOURCE_DIR}/Tests/NativeMidiSetup/FakeMidiServer.cpp)
    target_compile_definitions(FakeMidiServer PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
    target_link_libraries(FakeMidiServer PRIVATE runtimeobject ole32)
    set_target_properties(FakeMidiServer PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${ORVIK_NATIVE_MIDI_TEST_DIR}")

    add_executable(MidiServicesTest ${PROJECT_SOURCE_DIR}/Tests/NativeMidiSetup/MidiServicesTest.cpp)
    add_dependencies(MidiServicesTest NativeMidiLibraryCopy FakeMidiServer)
    target_link_libraries(MidiServicesTest PRIVATE GTest::gtest_main ole32)
    target_include_directories(MidiServicesTest PRIVATE ${PROJECT_SOURCE_DIR}/Sources/NativeMidiSetup/include)
    target_compile_definitions(MidiServicesTest PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00 ORVIK_NATIVE_MIDI_FILE="${ORVIK_NATIVE_MIDI_FILE}")
    set_target_properties(MidiServicesTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ORVIK_NATIVE_MIDI_TEST_DIR}")
    add_test(NAME MidiServicesTest COMMAND MidiServicesTest)
    set_tests_properties(MidiServicesTest PROPERTIES TIMEOUT 300 LABELS NativeMidiSetup)
endif()
