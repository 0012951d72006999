ryx_add_test(NAME test_ryx_ringct20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_ringct20.cpp
             LIBS ryx_crypto ryx_test_kat)
