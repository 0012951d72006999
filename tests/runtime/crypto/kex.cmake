ryx_add_test(NAME test_ryx_enc_kex SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_enc_kex.cpp
             LIBS ryx_crypto ryx_test_kat OpenSSL::Crypto PkgConfig::SODIUM)
