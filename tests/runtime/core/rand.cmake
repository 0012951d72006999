ryx_add_test(NAME test_ryx_rand SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_rand.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_rand_seam SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_rand_seam.cpp LIBS ryx_test_kat)
