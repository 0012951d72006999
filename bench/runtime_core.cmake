# Codecs, Keccak and ids of the runtime core next to OpenSSL and libsodium.
add_executable(bench_runtime_core ${CMAKE_CURRENT_LIST_DIR}/bench_runtime_core.cpp)
target_link_libraries(bench_runtime_core PRIVATE ryx_core ryx_keccak benchmark::benchmark OpenSSL::Crypto
                      PkgConfig::SODIUM)
