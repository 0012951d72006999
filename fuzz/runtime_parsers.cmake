# The runtime layer's parsers of outside bytes.
ryx_fuzz_target(NAME fuzz_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_config.cpp LIBS ryx_core)
ryx_fuzz_target(NAME fuzz_codecs SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_codecs.cpp LIBS ryx_core)
ryx_fuzz_target(NAME fuzz_bignum SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bignum.cpp LIBS ryx_core)
ryx_fuzz_target(NAME fuzz_http_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_header.cpp LIBS ryx_http ryx_io)
ryx_fuzz_target(NAME fuzz_http_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_reply.cpp LIBS ryx_http ryx_io)
ryx_fuzz_target(NAME fuzz_http_reply_socket SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_reply_socket.cpp LIBS ryx_http ryx_io)
