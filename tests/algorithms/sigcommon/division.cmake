# The Dilithium and qTESLA arithmetic (transforms, products, reductions on secret values;
# for qTESLA the units ryx_qtesla_arith and ryx_qtesla_keygen, whichever the module has),
# and with it every function of the five objects of Dilithium, qTESLA and Keccak,
# verification included, holds no division instruction and calls no division helper on
# this build's platform: x86-64 natively, 32-bit ARM in build-armhf, where 64-bit
# remainders would become calls of __aeabi_uldivmod. A fixture with a run-time remainder
# shows that the check finds one.
# The objects Qt's moc adds to each library hold no code without the sanitizers, and the
# whole-object form refuses an object without code: they are left out.
set(division_objects)
foreach(library IN ITEMS ryx_dilithium ryx_qtesla ryx_keccak)
  list(APPEND division_objects "$<FILTER:$<TARGET_OBJECTS:${library}>,EXCLUDE,_autogen/>")
endforeach()
add_test(NAME DivisionFree.DilithiumQteslaAndKeccakObjects
         COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP} ${division_objects}
         COMMAND_EXPAND_LISTS)

# Key generation and signing of both schemes, with everything they call in the schemes'
# objects and in Keccak (the shared signature helpers are inlined into the schemes'
# objects), divide nowhere, not even by public values: a reader of the code cannot tell
# those from secret ones.
add_test(NAME DivisionFree.DilithiumAndQteslaSigningAndKeyGeneration
         COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                 --from dilithium_crypto_sign_keypair --from dilithium_crypto_sign
                 --from tesla_crypto_sign_keypair --from tesla_crypto_sign
                 $<TARGET_OBJECTS:ryx_dilithium> $<TARGET_OBJECTS:ryx_qtesla> $<TARGET_OBJECTS:ryx_keccak>
         COMMAND_EXPAND_LISTS)

add_library(ryx_division_fixture OBJECT ${CMAKE_CURRENT_LIST_DIR}/division_fixture.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/division_fixture_call.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/division_fixture_table.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/division_fixture_table_call.cpp)
set_target_properties(ryx_division_fixture PROPERTIES AUTOMOC OFF)
target_compile_options(ryx_division_fixture PRIVATE -O2)
add_test(NAME DivisionFree.CheckFindsARuntimeRemainder
         COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                 "$<FILTER:$<TARGET_OBJECTS:ryx_division_fixture>,INCLUDE,division_fixture[.]cpp>"
         COMMAND_EXPAND_LISTS)
set_tests_properties(DivisionFree.CheckFindsARuntimeRemainder PROPERTIES
                     PASS_REGULAR_EXPRESSION "ryx_test_runtime_remainder.*(div|__aeabi_uldivmod)")
add_test(NAME DivisionFree.CheckFollowsACallToARuntimeRemainder
         COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                 --from ryx_test_remainder_through_call $<TARGET_OBJECTS:ryx_division_fixture>
         COMMAND_EXPAND_LISTS)
set_tests_properties(DivisionFree.CheckFollowsACallToARuntimeRemainder PROPERTIES
                     PASS_REGULAR_EXPRESSION
                     "reached as ryx_test_remainder_through_call[^\n]* -> ryx_test_runtime_remainder.*(div|__aeabi_uldivmod)")
# Remainders reached only through function pointers in data: a table that another table
# of the same object holds, and a table that another object (as the Keccak object may for
# a scheme) defines.
foreach(via IN ITEMS nested_table table_elsewhere)
  if(via STREQUAL nested_table)
    set(name DivisionFree.CheckFollowsATableHeldInATable)
  else()
    set(name DivisionFree.CheckFollowsATableOfAnotherObject)
  endif()
  add_test(NAME ${name}
           COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                   --from ryx_test_remainder_through_${via} $<TARGET_OBJECTS:ryx_division_fixture>
           COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION
                       "reached as ryx_test_remainder_through_${via} -> ryx_test_runtime_remainder.*(div|__aeabi_uldivmod)")
endforeach()
