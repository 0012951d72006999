ryx_add_test(NAME test_node_order_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_order_info.cpp LIBS ryx_client_node)
ryx_add_test(NAME test_node_wallet_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_wallet_data.cpp LIBS ryx_client_node)
