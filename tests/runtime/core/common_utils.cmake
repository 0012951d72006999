ryx_add_test(NAME test_ryx_common_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_common_utils.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_interval_timer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_interval_timer.cpp LIBS ryx_core)
