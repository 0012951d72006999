ryx_add_test(NAME test_ryx_sign SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_sign.cpp LIBS ryx_crypto)
