# The settings store and its parts, in one program; run once more under an Arabic locale,
# whose digits and dates differ from the C locale's.
ryx_add_test(NAME test_ryx_settings_store
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_key_wrappers.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bug_report_history.cpp
             LIBS ryx_client_data)
