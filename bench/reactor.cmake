# Event reactor against libuv and a bare eventfd (messages across threads, 10 000 timers):
#   cmake -S . -B build-rel -G Ninja -DRYX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_reactor && build-rel/bench/bench_reactor
pkg_check_modules(LIBUV QUIET IMPORTED_TARGET libuv)
if(LIBUV_FOUND)
  add_executable(bench_reactor ${CMAKE_CURRENT_LIST_DIR}/bench_reactor.cpp)
  target_link_libraries(bench_reactor PRIVATE ryx_io benchmark::benchmark PkgConfig::LIBUV)
endif()
