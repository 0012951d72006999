ryx_add_test(NAME test_ryx_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_list.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_string SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_string.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_strfuncs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_strfuncs.cpp LIBS ryx_core)
