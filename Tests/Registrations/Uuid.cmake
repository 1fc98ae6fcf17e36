# UUID texts read by python3's uuid module, compared with ours on both builds.
set(ORVIK_UUID_VECTORS "${CMAKE_BINARY_DIR}/test-data/uuid-vectors.txt")
execute_process(COMMAND ${Python3_EXECUTABLE} "${ORVIK_TEST_DATA_DIR}/make_uuid_vectors.py" "${ORVIK_UUID_VECTORS}"
    COMMAND_ERROR_IS_FATAL ANY)
target_compile_definitions(FoundationTests PRIVATE ORVIK_UUID_VECTORS="${ORVIK_UUID_VECTORS}")
