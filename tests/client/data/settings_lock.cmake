# The settings file's lock the store makes, judged by Qt's own QLockFile.
ryx_add_test(NAME test_ryx_settings_lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_lock.cpp
             LIBS ryx_client_data)
