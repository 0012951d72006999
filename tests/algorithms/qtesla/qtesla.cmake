# All 500 KAT signatures take about a minute emulated on armhf.
ryx_add_test(NAME test_ryx_qtesla SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_qtesla.cpp
             LIBS ryx_qtesla ryx_test_kat TIMEOUT 300)
