# Zip writer and reader against libzip and Info-ZIP, and extraction of three archives (one large
# deflated file, 20,000 small ones, one stored entry with a data descriptor) beside unzip and
# Python's zipfile: bench_zip [MiB [rounds [big|many|stored]]] (512, 5, all by default), in TMPDIR.
# Build without sanitizers for figures:
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_zip && build-rel/bench/bench_zip
pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET libzip)
if(LIBZIP_FOUND)
  add_executable(bench_zip ${CMAKE_CURRENT_LIST_DIR}/bench_zip.cpp)
  target_link_libraries(bench_zip PRIVATE ryx_client_common PkgConfig::LIBZIP)
endif()
