ryx_add_test(NAME test_ryx_dilithium SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_dilithium.cpp
             LIBS ryx_dilithium ryx_test_kat)
