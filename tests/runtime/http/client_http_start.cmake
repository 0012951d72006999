# HTTP requests that end before they connect; fcntl is replaced inside this program.
ryx_add_test(NAME test_ryx_client_http_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_client_http_start.cpp
             LIBS ryx_http)
