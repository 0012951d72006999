# Chained multi-signature blobs and the signature containers that carry them.
ryx_fuzz_target(NAME fuzz_multisign SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_multisign.cpp LIBS ryx_crypto)
