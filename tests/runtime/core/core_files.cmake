ryx_add_test(NAME test_ryx_crc64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_crc64.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_binary_tree SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_binary_tree.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_tar SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_tar.cpp LIBS ryx_core)
