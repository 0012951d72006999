# Running the cross-built programs under the emulator (cmake/arm-linux-gnueabihf.cmake).
#
# ryx_emulation_prepare(): before any target. Builds the library preloaded into every
# emulated program (emulator/no_pidfd.c) and adds it to CMAKE_CROSSCOMPILING_EMULATOR,
# which CTest and test discovery use.
#
# ryx_emulation_wrap_programs(): after every target. Programs that tests start
# themselves (their paths given as "$<TARGET_FILE:program>" in compile definitions)
# cannot be run by the host kernel: each executable gets a shell wrapper
# <build>/emulated/<program> that runs it under the emulator, and the tests' compile
# definitions name the wrapper instead.

function(ryx_emulation_prepare)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/emulator)
  add_library(ryx_emulator_preload SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/emulator/no_pidfd.c)
  set_target_properties(ryx_emulator_preload PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir} OUTPUT_NAME ryx_no_pidfd)
  target_link_libraries(ryx_emulator_preload PRIVATE ${CMAKE_DL_LIBS})
  set(RYX_EMULATOR_PRELOAD ${dir}/libryx_no_pidfd.so PARENT_SCOPE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} -E LD_PRELOAD=${dir}/libryx_no_pidfd.so
      PARENT_SCOPE)
endfunction()

function(s_ryx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    s_ryx_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(ryx_emulation_wrap_programs)
  if(NOT TARGET ryx_emulator_preload)
    return()
  endif()
  s_ryx_collect_targets(${CMAKE_SOURCE_DIR} targets)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(wrapped "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/emulated/${t}
           CONTENT "#!/bin/sh\n# ${t} for the target, run under the emulator.\nexec ${emulator} $<TARGET_FILE:${t}> \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      # Test discovery runs each test program under the emulator right after linking.
      add_dependencies(${t} ryx_emulator_preload)
      list(APPEND wrapped ${t})
    endif()
  endforeach()
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    if(NOT defs OR NOT defs MATCHES "\\$<TARGET_FILE:")
      continue()
    endif()
    foreach(w IN LISTS wrapped)
      string(REPLACE "$<TARGET_FILE:${w}>" "${CMAKE_BINARY_DIR}/emulated/${w}" defs "${defs}")
    endforeach()
    set_target_properties(${t} PROPERTIES COMPILE_DEFINITIONS "${defs}")
  endforeach()
endfunction()
