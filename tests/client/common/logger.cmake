ryx_add_test(NAME test_ryx_logger SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_logger.cpp LIBS ryx_client_common)
