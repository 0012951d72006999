ryx_add_test(NAME test_ryx_package_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_package_check.cpp LIBS ryx_client_common)
