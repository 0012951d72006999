# Falcon-512/1024 and SPHINCS+-SHA2-128f-simple key generation, signing and verification.
add_executable(bench_falcon_sphincsplus ${CMAKE_CURRENT_LIST_DIR}/bench_falcon_sphincsplus.cpp)
target_link_libraries(bench_falcon_sphincsplus PRIVATE ryx_falcon ryx_sphincsplus benchmark::benchmark)
