# The auxiliary commands against the peer program run as a separate process (own port).
ryx_add_test(NAME test_cmd_aux_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cmd_aux_peer.cpp LIBS ryx_client_commands
             ENV ${RYX_TEST_GUARD_PATH})
target_compile_definitions(test_cmd_aux_peer PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>"
  RYX_AUX_SCENARIO="${CMAKE_SOURCE_DIR}/tools/service-peer/scenarios/auxiliary.json")
add_dependencies(test_cmd_aux_peer ryx-service-peer)
