ryx_add_test(NAME test_ryx_cert SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_cert.cpp LIBS ryx_crypto)
