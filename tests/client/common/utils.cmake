# Stream helpers against byte fixtures from Python's struct; shell and version helpers.
find_program(RYX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
ryx_add_test(NAME test_ryx_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_utils.cpp LIBS ryx_client_common)
target_compile_definitions(test_ryx_utils PRIVATE RYX_STREAM_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/stream_fixtures.py"
                                                  RYX_PYTHON3="${RYX_PYTHON3}")
