# The host with --midi against the stand-in loopback ports (Linux: a copy of the host beside the setup
# helper stand-in; Windows under Wine, whose WinMM has no devices: the host reports the port unavailable
# and runs on).
if(WIN32)
    set(ORVIK_HOST_MIDI_PROGRAM $<TARGET_FILE:OrvikConnection>)
else()
    orvik_beside_midi_helper(HostMidiProgram OrvikConnection "${CMAKE_BINARY_DIR}/Tests/host-midi"
        ORVIK_HOST_MIDI_PROGRAM)
endif()
add_test(NAME HostMidi
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/host_midi.py
            "${ORVIK_RUNNER}" "${ORVIK_HOST_MIDI_PROGRAM}" "${ORVIK_TEST_WORK_DIR}/host-midi")
set_tests_properties(HostMidi PROPERTIES TIMEOUT 180 LABELS EndToEnd)

# A flood of bad datagrams from another host while the front end reads nothing for 10 s: the tablet's live
# events still reach the performance port (Linux, where the stand-in port can be heard).
if(NOT WIN32)
    add_test(NAME HostFlood
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/host_flood.py
                "${ORVIK_HOST_MIDI_PROGRAM}" "${ORVIK_TEST_WORK_DIR}/host-flood")
    set_tests_properties(HostFlood PROPERTIES TIMEOUT 120 LABELS EndToEnd)
endif()
