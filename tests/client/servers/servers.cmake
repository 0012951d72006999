ryx_add_test(NAME test_ryx_server_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_server_info.cpp LIBS ryx_client_servers)
ryx_add_test(NAME test_ryx_connection_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_connection_info.cpp LIBS ryx_client_servers)
