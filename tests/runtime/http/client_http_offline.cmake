# The response reader without a connection: every split of a reply into reads.
ryx_add_test(NAME test_ryx_client_http_offline SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_client_http_offline.cpp
             LIBS ryx_http)
