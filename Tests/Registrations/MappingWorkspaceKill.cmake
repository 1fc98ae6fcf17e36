# Processes killed while they save, clear, import and recover profiles: Linux only (fork and SIGKILL).
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(MappingWorkspaceKillTest LinuxOnly/MappingWorkspaceKillTest.cpp)
    target_link_libraries(MappingWorkspaceKillTest PRIVATE OrvikCoreMappingWorkspace GTest::gtest_main)
    target_include_directories(MappingWorkspaceKillTest PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Support)
    target_compile_definitions(MappingWorkspaceKillTest PRIVATE ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
    add_test(NAME MappingWorkspaceKillTest COMMAND MappingWorkspaceKillTest)
    set_tests_properties(MappingWorkspaceKillTest PROPERTIES TIMEOUT 120 LABELS LinuxOnly)
endif()
