ryx_add_test(NAME test_ryx_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_log.cpp LIBS ryx_core)
