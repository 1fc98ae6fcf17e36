# The standard streams: the Windows half's console calls are tested through its internal header.
if(WIN32)
    target_include_directories(OrvikWindowsNativeTests PRIVATE ${PROJECT_SOURCE_DIR}/Sources/OrvikWindowsNative)
    # The same view of the Windows headers as the layer itself.
    target_compile_definitions(OrvikWindowsNativeTests PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
        _WIN32_WINNT=0x0A00)
endif()
