# URL cases as python3's urllib.parse and pathlib treat them, compared with our Url on both builds.
set(ORVIK_URL_VECTORS "${CMAKE_BINARY_DIR}/test-data/url-vectors.txt")
execute_process(COMMAND ${Python3_EXECUTABLE} "${ORVIK_TEST_DATA_DIR}/make_url_vectors.py" "${ORVIK_URL_VECTORS}"
    COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVIK_TEST_DATA_DIR}/make_url_vectors.py")
target_compile_definitions(FoundationTests PRIVATE ORVIK_URL_VECTORS="${ORVIK_URL_VECTORS}")
