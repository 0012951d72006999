# The bug-report package, opened with Python's zipfile and unzip; the form data on the store.
ryx_add_test(NAME test_ryx_bug_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bug_report.cpp LIBS ryx_client_data)
# The program itself, for the case it runs again as nobody (under the emulator, its wrapper).
target_compile_definitions(test_ryx_bug_report PRIVATE RYX_TEST_PROGRAM="$<TARGET_FILE:test_ryx_bug_report>")
