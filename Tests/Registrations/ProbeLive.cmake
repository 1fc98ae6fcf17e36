# The probe's live modes against the Linux stand-in: a copy of the probe beside the setup helper stand-in,
# a scripted MIDI Remote peer on the link ports, a monitor on the performance port and window fixtures.
# The Windows build has no ports or Cubase windows under Wine; ProbeCommandLine covers it there.
if(NOT WIN32)
    orvik_beside_midi_helper(ProbeLiveProgram OrvikWindowsProbe "${CMAKE_BINARY_DIR}/Tests/probe-live"
        ORVIK_PROBE_LIVE_PROGRAM)
    add_test(NAME ProbeLive
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/probe_live.py
                "${ORVIK_PROBE_LIVE_PROGRAM}" "${ORVIK_TEST_WORK_DIR}/probe-live")
    set_tests_properties(ProbeLive PROPERTIES TIMEOUT 240 LABELS EndToEnd)
endif()
