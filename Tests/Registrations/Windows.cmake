# The Cubase window inventory. WindowsTest, made by the test glob, holds the contract both builds share;
# each platform half has its own cases: on Windows a program whose file name makes it a Cubase process
# to the inventory (cubase_window_fixture.exe), which creates windows of its own and also drives the
# layer through fake system calls; on Linux the stand-in against fixture files.
target_include_directories(OrvikWindowsNativeTests PRIVATE ${PROJECT_SOURCE_DIR}/Sources/OrvikWindowsNative)
target_link_libraries(OrvikWindowsNativeTests PRIVATE OrvikThirdParty)
# The stand-in reads an empty folder of its own; the Wine runner ignores the variable.
set_tests_properties(WindowsTest PROPERTIES
    ENVIRONMENT "ORVIK_STANDIN_DIR=${ORVIK_TEST_WORK_DIR}/windows-inventory-none")

if(WIN32)
    set(ORVIK_WINDOWS_CASES WindowsWin32Cases)
else()
    set(ORVIK_WINDOWS_CASES WindowsStandInCases)
endif()
add_executable(${ORVIK_WINDOWS_CASES}
    ${PROJECT_SOURCE_DIR}/Tests/OrvikWindowsNative/${ORVIK_WINDOWS_CASES}.cpp)
target_link_libraries(${ORVIK_WINDOWS_CASES} PRIVATE OrvikCore GTest::gtest_main)
target_include_directories(${ORVIK_WINDOWS_CASES} PRIVATE
    ${PROJECT_SOURCE_DIR}/Tests/Support
    ${PROJECT_SOURCE_DIR}/Sources/OrvikWindowsNative)
target_compile_definitions(${ORVIK_WINDOWS_CASES} PRIVATE ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
add_test(NAME ${ORVIK_WINDOWS_CASES} COMMAND ${ORVIK_WINDOWS_CASES})
set_tests_properties(${ORVIK_WINDOWS_CASES} PROPERTIES TIMEOUT 300 LABELS OrvikWindowsNative)

if(WIN32)
    set_target_properties(WindowsWin32Cases PROPERTIES OUTPUT_NAME cubase_window_fixture)
    # The same view of the Windows headers as the layer itself; ole32 for the tests' own COM set-up.
    target_compile_definitions(WindowsWin32Cases PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
    target_link_libraries(WindowsWin32Cases PRIVATE ole32)
endif()
