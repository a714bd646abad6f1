# Small cartridges of the tests' own, each translated into a program, for the
# faults that show only in translated runs: the tests run each program and
# the interpreter-only one from the command line and compare.
add_executable(quorlin-fault-cart ${PROJECT_SOURCE_DIR}/tests/fault_cart_builder.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/test_cartridge.cpp ${PROJECT_SOURCE_DIR}/runtime/sha256.cpp)
target_include_directories(quorlin-fault-cart PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/runtime)
foreach(name halt_bug ei_delay jp_loop lcd_off battery)
    set(rom ${CMAKE_BINARY_DIR}/faultcarts/${name}.gb)
    add_custom_command(OUTPUT ${rom}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/faultcarts
        COMMAND quorlin-fault-cart ${name} ${rom}
        DEPENDS quorlin-fault-cart
        COMMENT "Building the ${name} cartridge")
    string(REPLACE "_" "-" target quorlin-fault-${name})
    quorlin_translated_program(${target} ${rom} 32768)
    add_dependencies(gb_tests ${target})
    string(TOUPPER ${name} id)
    target_compile_definitions(gb_tests PRIVATE QUORLIN_FAULT_${id}_ROM="${rom}"
        QUORLIN_FAULT_${id}_EXE="$<TARGET_FILE:${target}>")
endforeach()
