# The probe's live modes against the Linux stand-in: a copy of the probe beside the setup helper stand-in,
# a scripted MIDI Remote peer on the link ports, a monitor on the performance port and window fixtures.
# The Windows build has no ports or Cubase windows under Wine; ProbeCommandLine covers it there.
if(NOT WIN32)
    set(ORVIK_PROBE_LIVE_DIR "${CMAKE_BINARY_DIR}/Tests/probe-live")
    add_custom_command(OUTPUT "${ORVIK_PROBE_LIVE_DIR}/OrvikWindowsProbe"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${ORVIK_PROBE_LIVE_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:OrvikWindowsProbe> "${ORVIK_PROBE_LIVE_DIR}/OrvikWindowsProbe"
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:OrvikNativeMidiStandIn> "${ORVIK_PROBE_LIVE_DIR}/OrvikNativeMidi"
        DEPENDS OrvikWindowsProbe OrvikNativeMidiStandIn)
    add_custom_target(ProbeLiveProgram ALL DEPENDS "${ORVIK_PROBE_LIVE_DIR}/OrvikWindowsProbe")
    add_test(NAME ProbeLive
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/probe_live.py
                "${ORVIK_PROBE_LIVE_DIR}/OrvikWindowsProbe" "${ORVIK_TEST_WORK_DIR}/probe-live")
    set_tests_properties(ProbeLive PROPERTIES TIMEOUT 240 LABELS EndToEnd)
endif()
