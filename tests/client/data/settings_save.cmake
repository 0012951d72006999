# Failed saves of the settings file: a read-only folder, and a full disk mounted in a mount
# namespace of the test's own (the program runs itself again there).
ryx_add_test(NAME test_ryx_settings_save SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_save.cpp
             LIBS ryx_client_data)
target_compile_definitions(test_ryx_settings_save PRIVATE RYX_TEST_PROGRAM="$<TARGET_FILE:test_ryx_settings_save>")
