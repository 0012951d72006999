# Redirects' name lookups through the resolver seam: at the same time, abandoned, stopped.
ryx_add_test(NAME test_ryx_client_http_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_client_http_lookup.cpp
             LIBS ryx_http)
target_include_directories(test_ryx_client_http_lookup PRIVATE ${CMAKE_CURRENT_LIST_DIR})
