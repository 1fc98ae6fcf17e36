# The DNS-SD advertisement's platform halves, each tested only on its own build: the Win32 one against
# fake system calls through its internal header (under Wine), the Linux stand-in against its folder.
# DiscoveryTest, made by the test glob, holds the contract both builds share.
function(orvik_add_discovery_cases name)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/Tests/OrvikWindowsNative/${name}.cpp)
    target_link_libraries(${name} PRIVATE OrvikWindowsNative GTest::gtest_main ${ARGN})
    target_include_directories(${name} PRIVATE
        ${PROJECT_SOURCE_DIR}/Tests/Support
        ${PROJECT_SOURCE_DIR}/Sources/OrvikWindowsNative)
    target_compile_definitions(${name} PRIVATE ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS OrvikWindowsNative)
endfunction()

if(WIN32)
    orvik_add_discovery_cases(DiscoveryWin32Cases)
    # The same view of the Windows headers as the layer itself.
    target_compile_definitions(DiscoveryWin32Cases PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
else()
    orvik_add_discovery_cases(DiscoveryStandInCases OrvikThirdParty)
endif()
