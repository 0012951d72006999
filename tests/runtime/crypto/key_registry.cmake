ryx_add_test(NAME test_ryx_enc_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_key.cpp LIBS ryx_crypto)
