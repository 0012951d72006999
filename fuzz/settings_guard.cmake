# The settings store's guard, held against Qt's own reading and writing (GUI types included).
ryx_fuzz_target(NAME fuzz_settings_guard SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_guard.cpp LIBS ryx_client_data Qt5::Gui)
