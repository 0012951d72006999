# The control link's message splitter and the command controller behind it.
ryx_fuzz_target(NAME fuzz_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_control.cpp LIBS ryx_client_control)
