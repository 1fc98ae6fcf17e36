# The MIDI family's platform halves, each tested only on its own build: the Win32 one against fake WinMM,
# a fake setup helper process and a fake clock through its internal header (under Wine, whose WinMM lists
# no devices) and with a real helper process, the Linux stand-in with real sockets and the real stand-in
# helper. MIDITest, made by the test glob, holds the contract both builds share.
set(ORVIK_MIDI_WORK_DIR "${ORVIK_TEST_WORK_DIR}/midi")
set_tests_properties(MIDITest PROPERTIES ENVIRONMENT "ORVIK_STANDIN_DIR=${ORVIK_MIDI_WORK_DIR}/shared-contract")

function(orvik_add_midi_cases name)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/Tests/OrvikWindowsNative/${name}.cpp)
    target_link_libraries(${name} PRIVATE OrvikWindowsNative GTest::gtest_main ${ARGN})
    target_include_directories(${name} PRIVATE
        ${PROJECT_SOURCE_DIR}/Tests/Support
        ${PROJECT_SOURCE_DIR}/Sources/OrvikWindowsNative)
    target_compile_definitions(${name} PRIVATE ORVIK_MIDI_WORK_DIR="${ORVIK_MIDI_WORK_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS OrvikWindowsNative)
endfunction()

if(WIN32)
    orvik_add_midi_cases(MIDIWin32Cases)
    # The same view of the Windows headers as the layer itself.
    target_compile_definitions(MIDIWin32Cases PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)

    # The setup helper started for real: a small fixture program that the cases copy, from beside
    # themselves, as OrvikNativeMidi.exe into folders of their own.
    add_executable(SetupHelperFixture ${PROJECT_SOURCE_DIR}/Tests/Support/SetupHelperFixture.cpp)
    orvik_add_midi_cases(MIDIWin32HelperCases)
    target_compile_definitions(MIDIWin32HelperCases PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
    add_dependencies(MIDIWin32HelperCases SetupHelperFixture)
else()
    # The setup helper stand-in, as the file OrvikNativeMidi. Only the programs that should find a helper
    # beside them share its folder: every other test program (the one that runs MIDITest among them) has
    # none. To put one beside another program, copy $<TARGET_FILE:OrvikNativeMidiStandIn> next to it.
    set(ORVIK_MIDI_HELPER_DIR "${CMAKE_BINARY_DIR}/Tests/midi-standin")
    add_executable(OrvikNativeMidiStandIn ${PROJECT_SOURCE_DIR}/Tests/Support/OrvikNativeMidiStandIn.cpp)
    target_link_libraries(OrvikNativeMidiStandIn PRIVATE OrvikThirdParty)
    set_target_properties(OrvikNativeMidiStandIn PROPERTIES
        OUTPUT_NAME OrvikNativeMidi
        RUNTIME_OUTPUT_DIRECTORY "${ORVIK_MIDI_HELPER_DIR}")

    orvik_add_midi_cases(MIDIStandInCases OrvikThirdParty)
    set_target_properties(MIDIStandInCases PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ORVIK_MIDI_HELPER_DIR}")
    add_dependencies(MIDIStandInCases OrvikNativeMidiStandIn)
endif()
