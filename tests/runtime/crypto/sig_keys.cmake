ryx_add_test(NAME test_ryx_enc_sig_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_sig_keys.cpp LIBS ryx_crypto)
