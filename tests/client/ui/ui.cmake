# Interface helpers: languages model under QAbstractItemModelTester, screen and plug-in path.
ryx_add_test(NAME test_ryx_ui_helpers SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_ui_helpers.cpp LIBS ryx_client_ui)
