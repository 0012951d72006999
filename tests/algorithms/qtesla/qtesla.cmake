ryx_add_test(NAME test_ryx_qtesla SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_qtesla.cpp
             LIBS ryx_qtesla ryx_test_kat)
