ryx_add_test(NAME test_ryx_multisign SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_multisign.cpp LIBS ryx_crypto)
