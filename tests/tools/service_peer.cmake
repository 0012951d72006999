ryx_add_test(NAME test_service_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_peer.cpp LIBS ryx_service_peer)
target_compile_definitions(test_service_peer PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>")
add_dependencies(test_service_peer ryx-service-peer)

# The program on its default port, with the control link on its default port.
ryx_add_test(NAME test_service_peer_default_port SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_peer_default_port.cpp
             LIBS ryx_client_control LOCKS control_port ENV ${RYX_TEST_GUARD_PATH})
target_compile_definitions(test_service_peer_default_port PRIVATE RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>")
add_dependencies(test_service_peer_default_port ryx-service-peer)
