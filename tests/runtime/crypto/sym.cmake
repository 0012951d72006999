ryx_add_test(NAME test_ryx_enc_sym SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_sym.cpp LIBS ryx_crypto OpenSSL::Crypto)
