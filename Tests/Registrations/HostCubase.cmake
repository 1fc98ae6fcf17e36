# The host with --cubase end to end: on Linux a copy of the host beside the setup helper stand-in, with a
# window fixture, a scripted MIDI Remote peer and a fake tablet; under Wine only the failure paths.
if(WIN32)
    set(ORVIK_HOST_CUBASE_PROGRAM $<TARGET_FILE:OrvikConnection>)
    set(ORVIK_SLOW_SYNC_LIBRARY "")
else()
    orvik_beside_midi_helper(HostCubaseProgram OrvikConnection "${CMAKE_BINARY_DIR}/Tests/host-cubase"
        ORVIK_HOST_CUBASE_PROGRAM)
    # A disk whose syncs are slow or never end, preloaded into the host: here for a save that hangs, in the
    # optimised build also for Benchmarks/host_load.py. Without the sanitizers, which have nothing to check
    # in it and whose runtime it would have to be loaded after.
    add_library(OrvikSlowSync SHARED ${PROJECT_SOURCE_DIR}/Benchmarks/SlowSync.cpp)
    target_link_libraries(OrvikSlowSync PRIVATE ${CMAKE_DL_LIBS})
    target_compile_options(OrvikSlowSync PRIVATE -fno-sanitize=all)
    target_link_options(OrvikSlowSync PRIVATE -fno-sanitize=all)
    set(ORVIK_SLOW_SYNC_LIBRARY $<TARGET_FILE:OrvikSlowSync>)
endif()
add_test(NAME HostCubase
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/host_cubase.py
            "${ORVIK_RUNNER}" "${ORVIK_HOST_CUBASE_PROGRAM}" "${ORVIK_TEST_WORK_DIR}/host-cubase"
            "${ORVIK_SLOW_SYNC_LIBRARY}")
set_tests_properties(HostCubase PROPERTIES TIMEOUT 240 LABELS EndToEnd)
