# Event reactor: queues, timers, sockets, processing threads, start and stop.
ryx_add_test(NAME test_ryx_reactor SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_reactor.cpp LIBS ryx_io)
# Workers on the allowed processors, also under narrower affinity masks, and their idle cost.
ryx_add_test(NAME test_ryx_reactor_pinning SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ryx_reactor_pinning.cpp
             LIBS ryx_io)
# The taskset runs start the test program directly, so they are native only (the armhf
# run covers the same pinning code through ReactorPinning.* itself).
find_program(RYX_TASKSET taskset)
if(RYX_TASKSET AND NOT CMAKE_CROSSCOMPILING)
  foreach(cpus IN ITEMS 0-3 2,3)
    string(REPLACE "," "_" name ${cpus})
    string(REPLACE "-" "_" name ${name})
    add_test(NAME ReactorPinning.Taskset_${name}
             COMMAND ${RYX_TASKSET} -c ${cpus} $<TARGET_FILE:test_ryx_reactor_pinning>
                     --gtest_filter=ReactorPinning.*)
    set_tests_properties(ReactorPinning.Taskset_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
