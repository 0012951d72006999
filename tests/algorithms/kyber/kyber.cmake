ryx_add_test(NAME test_ryx_kyber512 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_kyber512.cpp
             LIBS ryx_kyber ryx_test_kat OpenSSL::Crypto)
