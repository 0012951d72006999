ryx_add_test(NAME test_ryx_cmd_base SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_base.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_json_cmd_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_json_cmd_controller.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_cmd_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cmd_parser.cpp LIBS ryx_client_control)
ryx_add_test(NAME test_ryx_service_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_service_client.cpp LIBS ryx_client_control)
