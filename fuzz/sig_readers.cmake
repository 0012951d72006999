# libFuzzer target for the signature key types' blob readers and the Picnic verifier.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRYX_BUILD_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_sig_readers && build-fuzz/fuzz/fuzz_sig_readers -max_total_time=60
add_executable(fuzz_sig_readers ${CMAKE_CURRENT_LIST_DIR}/fuzz_sig_readers.cpp)
target_compile_options(fuzz_sig_readers PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_sig_readers PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_sig_readers PRIVATE ryx_crypto)
