ryx_add_test(NAME test_ryx_sphincsplus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_sphincsplus.cpp
             LIBS ryx_sphincsplus ryx_test_kat)
