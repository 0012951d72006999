ryx_add_test(NAME test_ryx_picnic SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_picnic.cpp
             LIBS ryx_picnic ryx_test_kat)
