# The RingCT20 open functions and standalone readers.
ryx_fuzz_target(NAME fuzz_ringct20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ringct20.cpp LIBS ryx_crypto)
