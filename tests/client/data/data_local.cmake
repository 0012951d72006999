ryx_add_test(NAME test_cmd_data_local SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cmd_data_local.cpp LIBS ryx_client_data)
