# Server list models under QAbstractItemModelTester, country tables against Debian's iso-codes.
ryx_add_test(NAME test_ryx_server_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_server_list.cpp LIBS ryx_client_servers)
ryx_add_test(NAME test_ryx_country_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_country_tables.cpp LIBS ryx_client_servers)
ryx_add_test(NAME test_ryx_servers_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_servers_data.cpp LIBS ryx_client_servers)
ryx_add_test(NAME test_ryx_server_pools SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_server_pools.cpp LIBS ryx_client_servers)
