# The Dilithium and qTESLA arithmetic (transforms, products, reductions on secret values;
# for qTESLA the units ryx_qtesla_arith and ryx_qtesla_keygen, whichever the module has)
# holds no division instruction and calls no division helper on this build's platform:
# x86-64 natively, 32-bit ARM in build-armhf, where 64-bit remainders would become calls
# of __aeabi_uldivmod. A fixture with a run-time remainder shows that the check finds one.
add_test(NAME DivisionFree.DilithiumAndQteslaArithmetic
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                 $<FILTER:$<TARGET_OBJECTS:ryx_dilithium>,INCLUDE,ryx_dilithium[.]cpp>
                 "$<FILTER:$<TARGET_OBJECTS:ryx_qtesla>,INCLUDE,ryx_qtesla_(arith|keygen)[.]cpp>"
         COMMAND_EXPAND_LISTS)

add_library(ryx_division_fixture OBJECT ${CMAKE_CURRENT_LIST_DIR}/division_fixture.cpp)
set_target_properties(ryx_division_fixture PROPERTIES AUTOMOC OFF)
target_compile_options(ryx_division_fixture PRIVATE -O2)
add_test(NAME DivisionFree.CheckFindsARuntimeRemainder
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-division ${CMAKE_OBJDUMP}
                 $<TARGET_OBJECTS:ryx_division_fixture>
         COMMAND_EXPAND_LISTS)
set_tests_properties(DivisionFree.CheckFindsARuntimeRemainder PROPERTIES
                     PASS_REGULAR_EXPRESSION "ryx_test_runtime_remainder.*(div|__aeabi_uldivmod)")
