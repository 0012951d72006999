ryx_add_test(NAME test_ryx_enc_iaes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_iaes.cpp LIBS ryx_crypto OpenSSL::Crypto)
