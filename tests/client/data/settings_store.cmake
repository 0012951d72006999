# The settings store and its parts, in one program with a sample ":/data.xml"; run once more,
# whole, under an Arabic locale whose digits and dates differ from the C locale's.
qt5_add_resources(ryx_settings_store_resources ${CMAKE_CURRENT_LIST_DIR}/resources/data.qrc)
ryx_add_test(NAME test_ryx_settings_store
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_key_wrappers.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bug_report_history.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_file.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_json.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_data_file.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_data_local.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_hostile.cpp
                     ${ryx_settings_store_resources}
             LIBS ryx_client_data)
add_test(NAME locale_ar.test_ryx_settings_store COMMAND test_ryx_settings_store)
set_tests_properties(locale_ar.test_ryx_settings_store PROPERTIES TIMEOUT 300
  ENVIRONMENT "LANG=ar_EG.UTF-8;RYX_TEST_LOCALE=ar_EG.UTF-8")
# The hostile cases run the other program of settings_shared.cmake too.
target_compile_definitions(test_ryx_settings_store PRIVATE
  RYX_SETTINGS_OTHER_PROGRAM="$<TARGET_FILE:ryx_settings_other_program>")
add_dependencies(test_ryx_settings_store ryx_settings_other_program)
