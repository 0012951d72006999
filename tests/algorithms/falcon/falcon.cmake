ryx_add_test(NAME test_ryx_falcon SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_falcon.cpp
             LIBS ryx_falcon ryx_test_kat)
