ryx_add_test(NAME test_ryx_base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_base64.cpp LIBS ryx_core)
ryx_add_test(NAME test_ryx_base58 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_base58.cpp LIBS ryx_core)
target_compile_definitions(test_ryx_base58 PRIVATE RYX_CORE_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")
