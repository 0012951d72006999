ryx_add_test(NAME test_ryx_enc_framework SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_framework.cpp LIBS ryx_crypto)
