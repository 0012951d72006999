# Key exchanges (Kyber512, NewHope1024 CPA KEM, MSRLN) beside libsodium's X25519: bench_kex.
# Build without sanitizers for figures:
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_kex && build-rel/bench/bench_kex
add_executable(bench_kex ${CMAKE_CURRENT_LIST_DIR}/bench_kex.cpp)
target_link_libraries(bench_kex PRIVATE ryx_kyber ryx_newhope ryx_msrln benchmark::benchmark PkgConfig::SODIUM)
