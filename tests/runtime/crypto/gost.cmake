ryx_add_test(NAME test_ryx_gost SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_gost.cpp LIBS ryx_crypto)
