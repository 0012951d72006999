ryx_add_test(NAME test_ryx_keccak SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_keccak.cpp
             LIBS ryx_keccak OpenSSL::Crypto)
target_compile_definitions(test_ryx_keccak PRIVATE RYX_KECCAK_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")
