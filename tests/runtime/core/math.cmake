ryx_add_test(NAME test_ryx_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_math.cpp LIBS ryx_core)
