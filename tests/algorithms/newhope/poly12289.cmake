ryx_add_test(NAME test_ryx_poly12289 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_poly12289.cpp LIBS ryx_newhope)
