# The settings store's saves and starts beside an earlier commit's store (interleaved child
# batches): bash scripts/bench-settings-then-now [commit [rounds [saves]]] builds this program
# on today's code and on the commit's, and runs the pair.
add_executable(bench_settings ${CMAKE_CURRENT_LIST_DIR}/bench_settings.cpp)
target_link_libraries(bench_settings PRIVATE ryx_client_data)
