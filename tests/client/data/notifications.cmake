# The notification history on the application-wide store, in its own program (own
# configuration folder, quits with a save pending).
ryx_add_test(NAME test_ryx_notification_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_notification_history.cpp
             LIBS ryx_client_data)
