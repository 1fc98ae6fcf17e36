# Base64 vectors computed by python3's base64 module at configure time, read by Base64Test on both
# builds through one absolute path (Wine sees the Linux file system as drive Z:).
set(ORVIK_BASE64_VECTORS "${CMAKE_BINARY_DIR}/test-data/base64-vectors.txt")
execute_process(COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/Tests/Data/make_base64_vectors.py"
    "${ORVIK_BASE64_VECTORS}" COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/Tests/Data/make_base64_vectors.py")
target_compile_definitions(FoundationTests PRIVATE ORVIK_BASE64_VECTORS="${ORVIK_BASE64_VECTORS}")
