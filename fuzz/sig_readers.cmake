# The signature key types' blob readers and the Picnic verifier.
ryx_fuzz_target(NAME fuzz_sig_readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sig_readers.cpp LIBS ryx_crypto)
