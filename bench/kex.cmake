# Key exchanges (Kyber512, NewHope1024 CPA KEM, MSRLN) beside libsodium's X25519: bench_kex.
# Build without sanitizers for figures:
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_kex && build-rel/bench/bench_kex
add_executable(bench_kex ${CMAKE_CURRENT_LIST_DIR}/bench_kex.cpp)
target_link_libraries(bench_kex PRIVATE ryx_kyber ryx_newhope ryx_msrln benchmark::benchmark PkgConfig::SODIUM)

# Constant-time check under valgrind (see kex_ct.cpp): valgrind --error-exitcode=1 build-rel/bench/kex_ct
find_path(VALGRIND_INCLUDE_DIR valgrind/memcheck.h)
if(VALGRIND_INCLUDE_DIR)
  add_executable(kex_ct ${CMAKE_CURRENT_LIST_DIR}/kex_ct.cpp)
  target_include_directories(kex_ct PRIVATE ${VALGRIND_INCLUDE_DIR})
  target_link_libraries(kex_ct PRIVATE ryx_kyber ryx_newhope ryx_msrln)
endif()
