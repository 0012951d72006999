ryx_add_test(NAME test_ryx_sphincsplus_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_sphincsplus_params.cpp
             LIBS ryx_sphincsplus)
