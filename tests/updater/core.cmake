ryx_add_test(NAME test_process_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_process_list.cpp LIBS ryx_updater_core)
ryx_add_test(NAME test_cmd_task SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cmd_task.cpp LIBS ryx_updater_core)
ryx_add_test(NAME test_update_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_options.cpp LIBS ryx_updater_core)

# A second process for the single-instance lock: takes the lock of the key given as
# its argument, prints "locked" or "busy", and holds the lock until its input ends.
add_executable(single_run_holder ${CMAKE_CURRENT_LIST_DIR}/single_run_holder.cpp)
target_link_libraries(single_run_holder PRIVATE ryx_updater_core)
ryx_add_test(NAME test_single_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_single_run.cpp LIBS ryx_updater_core)
target_compile_definitions(test_single_run PRIVATE SINGLE_RUN_HOLDER="$<TARGET_FILE:single_run_holder>")
add_dependencies(test_single_run single_run_holder)
ryx_add_test(NAME test_update_state_machine SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_state_machine.cpp LIBS ryx_updater_core)
ryx_add_test(NAME test_connection_manager SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_connection_manager.cpp LIBS ryx_updater_core)
