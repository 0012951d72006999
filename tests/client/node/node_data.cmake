ryx_add_test(NAME test_node_order_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_order_info.cpp LIBS ryx_client_node)
ryx_add_test(NAME test_node_wallet_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_wallet_data.cpp LIBS ryx_client_node)
ryx_add_test(NAME test_node_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_history.cpp LIBS ryx_client_node)
ryx_add_test(NAME test_cmd_node SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cmd_node.cpp LIBS ryx_client_node)

# The history and a purchase against the peer program run as a separate process (own port).
ryx_add_test(NAME test_node_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_node_peer.cpp LIBS ryx_client_node)
target_compile_definitions(test_node_peer PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>")
add_dependencies(test_node_peer ryx-service-peer)
