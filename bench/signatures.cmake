# Key generation, signing and verification of every signature scheme and parameter set.
# Build without sanitizers for figures:
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_signatures && build-rel/bench/bench_signatures
add_executable(bench_signatures ${CMAKE_CURRENT_LIST_DIR}/bench_signatures.cpp)
target_link_libraries(bench_signatures PRIVATE ryx_dilithium ryx_qtesla ryx_picnic ryx_bliss benchmark::benchmark)
