# HTTP client beside libcurl (easy and multi) against nginx on 127.0.0.1, 1 KiB and 1 MiB
# bodies, one at a time and 64/256 in flight: bash scripts/bench bench_http [-- scale].
# Reuses the tests' nginx helper (generated configuration, temporary prefix).
pkg_check_modules(LIBCURL QUIET IMPORTED_TARGET libcurl)
if(LIBCURL_FOUND)
  add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/bench_http.cpp ${PROJECT_SOURCE_DIR}/tests/common/temp_dir.cpp)
  target_include_directories(bench_http PRIVATE ${PROJECT_SOURCE_DIR}/tests/common ${PROJECT_SOURCE_DIR}/tests/runtime/http)
  find_program(RYX_BENCH_PYTHON3 python3)
  target_compile_definitions(bench_http PRIVATE RYX_PYTHON3="${RYX_BENCH_PYTHON3}"
    RYX_HTTP_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/runtime/http/misbehaving_server.py")
  target_link_libraries(bench_http PRIVATE ryx_http Qt5::Core Qt5::Network benchmark::benchmark PkgConfig::LIBCURL)
endif()
