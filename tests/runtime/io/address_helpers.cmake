ryx_add_test(NAME test_ryx_net SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_net.cpp LIBS ryx_io)
