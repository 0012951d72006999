# CRC-64 throughput beside liblzma's CRC-64 and zlib's crc32 on the same buffer.
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
add_executable(bench_runtime_crc64 ${CMAKE_CURRENT_LIST_DIR}/runtime_crc64.cpp)
target_link_libraries(bench_runtime_crc64 PRIVATE ryx_core benchmark::benchmark ZLIB::ZLIB PkgConfig::LZMA)
