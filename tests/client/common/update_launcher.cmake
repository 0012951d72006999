# Update launcher with a stand-in updater that records its arguments.
ryx_add_test(NAME test_ryx_update_launcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_update_launcher.cpp LIBS ryx_client_common)
