ryx_add_test(NAME test_ryx_newhope1024cpa SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_newhope1024cpa.cpp
             LIBS ryx_newhope ryx_test_kat)
