ryx_add_test(NAME test_ryx_bliss SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bliss.cpp LIBS ryx_bliss)
ryx_add_test(NAME test_ryx_bliss_ct SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bliss_ct.cpp LIBS ryx_bliss)
