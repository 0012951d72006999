# SPHINCS+-SHA2-128f-simple key generation, signing and verification.
add_executable(bench_sphincsplus ${CMAKE_CURRENT_LIST_DIR}/bench_sphincsplus.cpp)
target_link_libraries(bench_sphincsplus PRIVATE ryx_sphincsplus benchmark::benchmark)
