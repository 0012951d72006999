# GOST, Blowfish and SEED key types beside OpenSSL (the GOST provider for the GOST ciphers,
# the legacy provider for Blowfish and SEED): bash scripts/bench bench_sym.
add_executable(bench_sym ${CMAKE_CURRENT_LIST_DIR}/bench_sym.cpp)
target_link_libraries(bench_sym PRIVATE ryx_crypto benchmark::benchmark OpenSSL::Crypto)
