# The host with --cubase end to end: on Linux a copy of the host beside the setup helper stand-in, with a
# window fixture, a scripted MIDI Remote peer and a fake tablet; under Wine only the failure paths.
if(WIN32)
    set(ORVIK_HOST_CUBASE_PROGRAM $<TARGET_FILE:OrvikConnection>)
else()
    orvik_beside_midi_helper(HostCubaseProgram OrvikConnection "${CMAKE_BINARY_DIR}/Tests/host-cubase"
        ORVIK_HOST_CUBASE_PROGRAM)
endif()
add_test(NAME HostCubase
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/host_cubase.py
            "${ORVIK_RUNNER}" "${ORVIK_HOST_CUBASE_PROGRAM}" "${ORVIK_TEST_WORK_DIR}/host-cubase")
set_tests_properties(HostCubase PROPERTIES TIMEOUT 240 LABELS EndToEnd)
