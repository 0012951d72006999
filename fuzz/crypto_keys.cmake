# Serialised keys and the symmetric decryptors.
ryx_fuzz_target(NAME fuzz_crypto_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_crypto_keys.cpp LIBS ryx_crypto)
