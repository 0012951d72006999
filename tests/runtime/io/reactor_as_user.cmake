# The reactor's tests once more as an ordinary user (CI runs as root, where the workers
# get real-time priority and scheduling hides what users meet).
ryx_add_test(NAME test_ryx_reactor_as_user SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_reactor_as_user.cpp
             LIBS Qt5::Core TIMEOUT 240)
target_compile_definitions(test_ryx_reactor_as_user PRIVATE RYX_REACTOR_TESTS="$<TARGET_FILE:test_ryx_reactor>")
add_dependencies(test_ryx_reactor_as_user test_ryx_reactor)
