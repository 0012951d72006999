ryx_add_test(NAME test_ryx_http_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_http_header.cpp LIBS ryx_http)
