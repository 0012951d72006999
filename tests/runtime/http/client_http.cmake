# HTTP client against nginx and a misbehaving Python server on 127.0.0.1.
find_program(RYX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RYX_PYTHON3)
  find_program(RYX_PYTHON3 python3 REQUIRED)
endif()
# curl judges how redirect Locations resolve.
find_program(RYX_CURL curl PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RYX_CURL)
  find_program(RYX_CURL curl REQUIRED)
endif()
find_package(ZLIB REQUIRED)
ryx_add_test(NAME test_ryx_client_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_client_http.cpp
             LIBS ryx_http Qt5::Network ZLIB::ZLIB TIMEOUT 300)
target_include_directories(test_ryx_client_http PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_ryx_client_http PRIVATE
  RYX_HTTP_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/misbehaving_server.py" RYX_PYTHON3="${RYX_PYTHON3}"
  RYX_CURL="${RYX_CURL}")
