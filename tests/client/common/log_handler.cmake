# Log follower on a real file.
ryx_add_test(NAME test_ryx_log_handler SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_log_handler.cpp LIBS ryx_client_common)
