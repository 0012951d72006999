# A stand-in for pkexec that the test makes setuid root, so that an updater run as
# an unprivileged user cannot end it. Plain C without sanitizers: their runtimes
# refuse or misbehave in a setuid program.
add_executable(setuid_stand_in ${CMAKE_CURRENT_LIST_DIR}/setuid_stand_in.c)
set_property(TARGET setuid_stand_in PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET setuid_stand_in PROPERTY LINK_OPTIONS "")

# End-to-end runs of the real TovmirUpdate program with stand-ins for the system
# commands and the VPN service peer. Each run has a control port and a temporary
# folder (so a single-instance lock) of its own: the runs need no lock and meet no
# other run on the machine.
foreach(name test_update_run test_update_run_slow)
  if(name STREQUAL test_update_run_slow)
    set(extra LABELS slow TIMEOUT 240)
  else()
    set(extra TIMEOUT 120)
  endif()
  ryx_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/update_run.cpp
    LIBS Qt5::Core ${extra})
  target_compile_definitions(${name} PRIVATE
    TOVMIR_UPDATE_PROGRAM="$<TARGET_FILE:TovmirUpdate>"
    RYX_SERVICE_PEER_PATH="$<TARGET_FILE:ryx-service-peer>"
    LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/scripts/lsan.supp"
    SETUID_STAND_IN="$<TARGET_FILE:setuid_stand_in>")
  add_dependencies(${name} TovmirUpdate ryx-service-peer setuid_stand_in)
endforeach()
