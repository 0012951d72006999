# A redirect's Location resolved against the request's URL, without a connection.
ryx_add_test(NAME test_ryx_http_location SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_http_location.cpp
             LIBS ryx_http)
