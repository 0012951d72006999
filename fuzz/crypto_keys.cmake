# libFuzzer target for serialised keys and the symmetric decryptors.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRYX_BUILD_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_crypto_keys && build-fuzz/fuzz/fuzz_crypto_keys -max_total_time=60
target_compile_options(ryx_crypto PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
add_executable(fuzz_crypto_keys ${CMAKE_CURRENT_LIST_DIR}/fuzz_crypto_keys.cpp)
target_compile_options(fuzz_crypto_keys PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_crypto_keys PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_crypto_keys PRIVATE ryx_crypto)
