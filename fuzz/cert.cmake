# The ".rcert" certificate file reader.
ryx_fuzz_target(NAME fuzz_cert SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cert.cpp LIBS ryx_crypto)
