# The command channel on a real pipe, on both builds: a probe program runs the channel on its standard
# input and a script feeds it (through the Wine runner on the Windows build).
add_executable(CommandChannelProbe ${PROJECT_SOURCE_DIR}/Tests/Support/CommandChannelProbe.cpp)
target_link_libraries(CommandChannelProbe PRIVATE OrvikConnectionLib)

add_test(NAME CommandChannelPipe
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Scripts/command_channel_pipe.py
        "${ORVIK_RUNNER}" $<TARGET_FILE:CommandChannelProbe>)
set_tests_properties(CommandChannelPipe PROPERTIES TIMEOUT 180 LABELS OrvikConnection)
