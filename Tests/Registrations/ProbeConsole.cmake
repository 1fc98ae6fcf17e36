# The real probe on a console under Wine, which gives a program one only on a terminal: the console's own
# output code page must be back after the probe's run, however it ended. Linux has no console code page.
if(WIN32)
    add_executable(ConsoleCodePageWitness ${PROJECT_SOURCE_DIR}/Tests/Support/ConsoleCodePageWitness.cpp)
    target_compile_definitions(ConsoleCodePageWitness PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
    add_test(NAME ProbeConsoleCodePage
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/probe_console_code_page.py
                "${ORVIK_RUNNER}" $<TARGET_FILE:ConsoleCodePageWitness> $<TARGET_FILE:OrvikWindowsProbe>
                "${ORVIK_TEST_WORK_DIR}/probe-console-code-page")
    set_tests_properties(ProbeConsoleCodePage PROPERTIES TIMEOUT 240 LABELS EndToEnd SKIP_RETURN_CODE 77)
endif()
