ryx_add_test(NAME test_ryx_msrln SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_msrln.cpp
             LIBS ryx_msrln ryx_test_kat OpenSSL::Crypto)
