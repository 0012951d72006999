# User server storage with XDG_DATA_HOME in a temporary folder; a helper program rewrites the
# file under a file size limit.
add_executable(storage_child ${CMAKE_CURRENT_LIST_DIR}/storage_child.cpp)
target_link_libraries(storage_child PRIVATE ryx_client_servers)
ryx_add_test(NAME test_ryx_servers_storage SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_servers_storage.cpp LIBS ryx_client_servers)
target_compile_definitions(test_ryx_servers_storage PRIVATE RYX_STORAGE_CHILD="$<TARGET_FILE:storage_child>")
add_dependencies(test_ryx_servers_storage storage_child)
