# libFuzzer target for the zip reader: archives from memory through a QBuffer.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRYX_BUILD_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_zip_reader && build-fuzz/fuzz/fuzz_zip_reader -max_total_time=60
target_compile_options(ryx_client_common PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
add_executable(fuzz_zip_reader ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip_reader.cpp)
target_compile_options(fuzz_zip_reader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_zip_reader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_zip_reader PRIVATE ryx_client_common)
