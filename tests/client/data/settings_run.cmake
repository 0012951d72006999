# Settings files that change while a store runs: values written by the other program of
# settings_shared.cmake between two saves, another key, two stores at once, rights.
ryx_add_test(NAME test_ryx_settings_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_run.cpp
             LIBS ryx_client_data)
target_compile_definitions(test_ryx_settings_run PRIVATE
  RYX_SETTINGS_OTHER_PROGRAM="$<TARGET_FILE:ryx_settings_other_program>")
add_dependencies(test_ryx_settings_run ryx_settings_other_program)
