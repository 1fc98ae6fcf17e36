# End-to-end tests: the real programs, driven by scripts, on both builds (under Wine for Windows).
add_test(NAME HostCommandLine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/Scripts/host_command_line.py
            "${ORVIK_RUNNER}" $<TARGET_FILE:OrvikConnection>)

add_executable(OSCInteropTool Support/OSCInteropTool.cpp)
target_link_libraries(OSCInteropTool PRIVATE OrvikConnectionLib)
add_test(NAME OSCInteropWithLiblo
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/Scripts/osc_interop.py
            "${ORVIK_RUNNER}" $<TARGET_FILE:OSCInteropTool>)
set_tests_properties(HostCommandLine OSCInteropWithLiblo PROPERTIES TIMEOUT 120 LABELS EndToEnd)

add_test(NAME HostSession
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/Scripts/host_session.py
            "${ORVIK_RUNNER}" $<TARGET_FILE:OrvikConnection>)
set_tests_properties(HostSession PROPERTIES TIMEOUT 180 LABELS EndToEnd)

add_test(NAME ProbeCommandLine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/Scripts/probe_command_line.py
            "${ORVIK_RUNNER}" $<TARGET_FILE:OrvikWindowsProbe> "${ORVIK_TEST_WORK_DIR}/probe-command-line")
set_tests_properties(ProbeCommandLine PROPERTIES TIMEOUT 240 LABELS EndToEnd)
