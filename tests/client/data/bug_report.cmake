# The bug-report package, opened with Python's zipfile and unzip; the form data on the store.
ryx_add_test(NAME test_ryx_bug_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_bug_report.cpp LIBS ryx_client_data)
