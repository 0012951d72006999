# HTTP facade and reachability checks against nginx and the misbehaving Python server.
find_program(RYX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RYX_PYTHON3)
  find_program(RYX_PYTHON3 python3 REQUIRED)
endif()
ryx_add_test(NAME test_ryx_network SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_network.cpp
             LIBS ryx_client_common Qt5::Network TIMEOUT 300)
target_include_directories(test_ryx_network PRIVATE ${PROJECT_SOURCE_DIR}/tests/runtime/http)
target_compile_definitions(test_ryx_network PRIVATE
  RYX_HTTP_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/runtime/http/misbehaving_server.py"
  RYX_PYTHON3="${RYX_PYTHON3}")
