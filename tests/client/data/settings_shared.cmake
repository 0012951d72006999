# The organisation's file that other Qt programs share with the client, written by a second
# Qt program of our own that links Qt's GUI types; and the limits on the client's own file.
add_executable(ryx_settings_other_program ${CMAKE_CURRENT_LIST_DIR}/settings_other_program.cpp)
target_link_libraries(ryx_settings_other_program PRIVATE Qt5::Gui)
ryx_add_test(NAME test_ryx_settings_shared SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_settings_shared.cpp
             LIBS ryx_client_data)
target_compile_definitions(test_ryx_settings_shared PRIVATE
  RYX_SETTINGS_OTHER_PROGRAM="$<TARGET_FILE:ryx_settings_other_program>")
add_dependencies(test_ryx_settings_shared ryx_settings_other_program)
