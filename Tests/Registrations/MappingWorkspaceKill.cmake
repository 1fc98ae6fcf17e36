# Processes killed while they save, clear, import, recover and follow profiles: Linux only (posix_spawn and
# SIGKILL). The program starts itself again as its children, so it has a main of its own.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(MappingWorkspaceKillTest LinuxOnly/MappingWorkspaceKillTest.cpp)
    target_link_libraries(MappingWorkspaceKillTest PRIVATE OrvikCoreMappingWorkspace GTest::gtest)
    target_include_directories(MappingWorkspaceKillTest PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Support)
    target_compile_definitions(MappingWorkspaceKillTest PRIVATE ORVIK_TEST_WORK_DIR="${ORVIK_TEST_WORK_DIR}")
    add_test(NAME MappingWorkspaceKillTest COMMAND MappingWorkspaceKillTest)
    set_tests_properties(MappingWorkspaceKillTest PROPERTIES TIMEOUT 120 LABELS LinuxOnly)
endif()
