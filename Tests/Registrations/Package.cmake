# The Windows deliverables as a user receives them: installed (stripped) into a folder of their own and run
# from there under Wine, so a broken package fails here and not on a user's machine.
if(WIN32)
    add_executable(InstalledLibraryCheck ${PROJECT_SOURCE_DIR}/Tests/Support/InstalledLibraryCheck.cpp)
    target_compile_definitions(InstalledLibraryCheck PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
    target_link_options(InstalledLibraryCheck PRIVATE -municode)
    add_test(NAME InstalledPackage
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/installed_package.py
                "${CMAKE_COMMAND}" "${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}/package"
                "${ORVIK_RUNNER}" $<TARGET_FILE:InstalledLibraryCheck>)
    set_tests_properties(InstalledPackage PROPERTIES TIMEOUT 180 LABELS EndToEnd)
endif()
