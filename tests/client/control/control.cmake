ryx_add_test(NAME test_ryx_cmd_base SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_base.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_json_cmd_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_json_cmd_controller.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_cmd_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_parser.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_service_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_service_client.cpp LIBS ryx_client_control
             ENV ${RYX_TEST_GUARD_PATH})

# The control link against the peer program run as a separate process.
ryx_add_test(NAME test_control_link_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_control_link_peer.cpp LIBS ryx_client_control
             ENV ${RYX_TEST_GUARD_PATH})
target_compile_definitions(test_control_link_peer PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>")
add_dependencies(test_control_link_peer ryx-service-peer)
ryx_add_test(NAME test_ryx_cmd_states SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_states.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_cmd_connect SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_connect.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_cmd_small SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_small.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_cmd_system_tray SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_system_tray.cpp LIBS ryx_client_control)

# The control link run once as another user by the link tests.
add_executable(control_link_probe ${CMAKE_CURRENT_LIST_DIR}/control_link_probe.cpp)
target_link_libraries(control_link_probe PRIVATE ryx_client_control)
target_compile_definitions(test_ryx_service_client PRIVATE RYX_CONTROL_LINK_PROBE="$<TARGET_FILE:control_link_probe>")
add_dependencies(test_ryx_service_client control_link_probe)
