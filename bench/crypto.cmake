# Symmetric ciphers against OpenSSL: bench_crypto prints MB/s and OpenSSL/ours ratios, the AES
# cases also with AES-NI (and SSSE3) masked in child runs. Build without sanitizers for figures:
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_crypto && build-rel/bench/bench_crypto
add_executable(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/bench_crypto.cpp)
target_link_libraries(bench_crypto PRIVATE ryx_crypto benchmark::benchmark OpenSSL::Crypto)
