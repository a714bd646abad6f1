# The translator, the demo cartridge and the translated programs.
#
#   -DGB_ROM=/path/game.gb            builds `quorlin` for that cartridge
#   -DGB_ROM_SEEDS=/path/entries.txt  seeds for it (a --trace-entries file)
#   -DGB_TRANSLATE_ROMS="a.gb;b.gb"   builds quorlin-<name> for each
#   -DGB_TRANSLATE_BLARGG=ON          builds the Blargg cartridges found under
#                                     GB_ROMS_DIR (for the tests)
# The demo cartridge is always built and translated (`quorlin-demo`).
# Nothing generated is written to the source tree.

# The translator shares the runtime's SHA-256.
add_executable(quorlin-translate ${PROJECT_SOURCE_DIR}/translator/main.cpp ${PROJECT_SOURCE_DIR}/translator/decode.cpp
    ${PROJECT_SOURCE_DIR}/translator/discover.cpp ${PROJECT_SOURCE_DIR}/translator/regions.cpp
    ${PROJECT_SOURCE_DIR}/translator/emit.cpp ${PROJECT_SOURCE_DIR}/translator/output.cpp ${PROJECT_SOURCE_DIR}/runtime/sha256.cpp
    ${PROJECT_SOURCE_DIR}/runtime/input_file.cpp)
add_executable(quorlin-demo-builder ${PROJECT_SOURCE_DIR}/translator/demo_cart.cpp)

set(QUORLIN_DEMO_ROM ${CMAKE_BINARY_DIR}/demo/quorlin_demo.gb)
add_custom_command(OUTPUT ${QUORLIN_DEMO_ROM}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/demo
    COMMAND quorlin-demo-builder ${QUORLIN_DEMO_ROM}
    DEPENDS quorlin-demo-builder
    COMMENT "Building the demo cartridge")
add_custom_target(quorlin-demo-rom DEPENDS ${QUORLIN_DEMO_ROM})

# quorlin_translation(NAME ROM SIZE [SEEDS file]): translates ROM into the
# object library NAME_code. SIZE is the image size in bytes: the translator
# writes a file set that depends only on it (four code files per 16 KiB bank,
# one for HRAM, nine of page dispatchers, one program record).
function(quorlin_translation name rom size)
    cmake_parse_arguments(Q "" "SEEDS" "" ${ARGN})
    math(EXPR banks "(${size} + 16383) / 16384")
    if(banks LESS 2)
        set(banks 2)
    endif()
    math(EXPR last "${banks} * 4")
    set(dir ${CMAKE_BINARY_DIR}/translated/${name})
    set(outputs ${dir}/quorlin_program.cpp)
    foreach(i RANGE 0 ${last})
        string(LENGTH "${i}" n)
        if(n EQUAL 1)
            set(i "00${i}")
        elseif(n EQUAL 2)
            set(i "0${i}")
        endif()
        list(APPEND outputs ${dir}/quorlin_code_${i}.cpp)
    endforeach()
    foreach(i RANGE 0 8)
        list(APPEND outputs ${dir}/quorlin_pages_${i}.cpp)
    endforeach()
    set(args "${rom}" "${dir}")
    set(deps quorlin-translate)
    if(Q_SEEDS)
        list(APPEND args --seeds "${Q_SEEDS}")
        list(APPEND deps "${Q_SEEDS}")
    endif()
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND quorlin-translate ${args}
        DEPENDS ${deps} "${rom}"
        COMMENT "Translating ${rom}"
        VERBATIM)
    # Translated code is the hot path: optimised in every build type, and at
    # -O2 members pass control by sibling calls, keeping the host stack flat.
    set_source_files_properties(${outputs} PROPERTIES
        COMPILE_OPTIONS "-O2;-fno-stack-protector;-Wno-unused-label"
        GENERATED TRUE)
    add_library(${name}_code OBJECT ${outputs})
    target_include_directories(${name}_code PRIVATE ${PROJECT_SOURCE_DIR}/runtime ${PROJECT_SOURCE_DIR}/generated)
endfunction()

# quorlin_translated_program(TARGET ROM SIZE [SEEDS file]): the program.
function(quorlin_translated_program target rom size)
    quorlin_translation(${target} "${rom}" ${size} ${ARGN})
    add_executable(${target} ${PROJECT_SOURCE_DIR}/generated/main.cpp $<TARGET_OBJECTS:${target}_code>)
    # Linked as the interpreter-only program is, with the translation in
    # place of its empty program record.
    get_target_property(libs quorlin-interp LINK_LIBRARIES)
    list(TRANSFORM libs REPLACE "^gbgen_interp$" "gbgen_fixed")
    target_link_libraries(${target} PRIVATE ${libs})
    get_target_property(opts quorlin-interp LINK_OPTIONS)
    if(opts)
        target_link_options(${target} PRIVATE ${opts})
    endif()
endfunction()

quorlin_translated_program(quorlin-demo ${QUORLIN_DEMO_ROM} 65536)

# The project's own cartridges that discovery must cover without seeds
# (tests/coverage_cart_builder.cpp): name and image size of each.
set(QUORLIN_COVERAGE_CARTS
    jump_table 32768 rst_table 32768 banked_helper 131072 bank_table 131072
    jump_loop_vblank 32768 mbc5_8mib 8388608)
set(QUORLIN_COVERAGE_DIR ${CMAKE_BINARY_DIR}/covercart)
set(QUORLIN_COVERAGE_TARGETS "")
set(QUORLIN_COVERAGE_ROMS "")
add_executable(coverage-cart-builder ${PROJECT_SOURCE_DIR}/tests/coverage_cart_builder.cpp)
set(roms "")
list(LENGTH QUORLIN_COVERAGE_CARTS n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
    list(GET QUORLIN_COVERAGE_CARTS ${i} name)
    list(APPEND roms ${QUORLIN_COVERAGE_DIR}/${name}.gb)
endforeach()
add_custom_command(OUTPUT ${roms}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLIN_COVERAGE_DIR}
    COMMAND coverage-cart-builder ${QUORLIN_COVERAGE_DIR}
    DEPENDS coverage-cart-builder
    COMMENT "Building the coverage cartridges")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET QUORLIN_COVERAGE_CARTS ${i} name)
    list(GET QUORLIN_COVERAGE_CARTS ${j} size)
    string(REPLACE "_" "-" id "${name}")
    quorlin_translated_program(quorlin-cover-${id} ${QUORLIN_COVERAGE_DIR}/${name}.gb ${size})
    list(APPEND QUORLIN_COVERAGE_TARGETS quorlin-cover-${id})
    list(APPEND QUORLIN_COVERAGE_ROMS ${QUORLIN_COVERAGE_DIR}/${name}.gb)
endforeach()

function(quorlin_translate_file target rom)
    if(NOT EXISTS "${rom}")
        message(WARNING "Cartridge ${rom} not found: ${target} is not built")
        return()
    endif()
    file(SIZE "${rom}" size)
    quorlin_translated_program(${target} "${rom}" ${size} ${ARGN})
endfunction()

set(GB_ROM "" CACHE FILEPATH "Cartridge image to translate into the program `quorlin`")
set(GB_ROM_SEEDS "" CACHE FILEPATH "Seeds file (--trace-entries output) for GB_ROM")
set(GB_TRANSLATE_ROMS "" CACHE STRING "Further cartridges to translate, each into quorlin-<name>")
option(GB_TRANSLATE_BLARGG "Translate the Blargg cartridges under GB_ROMS_DIR for the tests" OFF)

if(GB_ROM)
    if(GB_ROM_SEEDS)
        quorlin_translate_file(quorlin "${GB_ROM}" SEEDS "${GB_ROM_SEEDS}")
    else()
        quorlin_translate_file(quorlin "${GB_ROM}")
    endif()
endif()

function(quorlin_target_name rom out)
    get_filename_component(stem "${rom}" NAME_WE)
    string(MAKE_C_IDENTIFIER "${stem}" id)
    string(REPLACE "_" "-" id "${id}")
    set(${out} "quorlin-${id}" PARENT_SCOPE)
endfunction()

foreach(rom IN LISTS GB_TRANSLATE_ROMS)
    quorlin_target_name("${rom}" t)
    quorlin_translate_file(${t} "${rom}")
endforeach()

# The Blargg cartridges that the command-line tests run translated.
set(QUORLIN_BLARGG_ROMS
    blargg/cpu_instrs/cpu_instrs.gb
    "blargg/cpu_instrs/individual/01-special.gb"
    "blargg/cpu_instrs/individual/02-interrupts.gb"
    "blargg/cpu_instrs/individual/03-op sp,hl.gb"
    "blargg/cpu_instrs/individual/04-op r,imm.gb"
    "blargg/cpu_instrs/individual/05-op rp.gb"
    "blargg/cpu_instrs/individual/06-ld r,r.gb"
    "blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb"
    "blargg/cpu_instrs/individual/08-misc instrs.gb"
    "blargg/cpu_instrs/individual/09-op r,r.gb"
    "blargg/cpu_instrs/individual/10-bit ops.gb"
    "blargg/cpu_instrs/individual/11-op a,(hl).gb"
    blargg/instr_timing/instr_timing.gb
    blargg/mem_timing/mem_timing.gb
    blargg/mem_timing-2/mem_timing.gb
    blargg/halt_bug.gb
    blargg/interrupt_time/interrupt_time.gb)
set(QUORLIN_BLARGG_TARGETS "")
set(QUORLIN_BLARGG_TARGET_ROMS "")  # the image of each target, in order
set(QUORLIN_BLARGG_PROGRAMS "")  # "relative path<TAB>program" lines
if(GB_TRANSLATE_BLARGG)
    foreach(rel IN LISTS QUORLIN_BLARGG_ROMS)
        set(rom "${GB_ROMS_DIR}/${rel}")
        if(EXISTS "${rom}")
            string(MAKE_C_IDENTIFIER "${rel}" id)
            string(REPLACE "_" "-" id "${id}")
            string(TOLOWER "${id}" id)
            quorlin_translate_file(quorlin-${id} "${rom}")
            list(APPEND QUORLIN_BLARGG_TARGETS quorlin-${id})
            list(APPEND QUORLIN_BLARGG_TARGET_ROMS "${rom}")
            string(APPEND QUORLIN_BLARGG_PROGRAMS "${rel}\t$<TARGET_FILE:quorlin-${id}>\n")
        endif()
    endforeach()
endif()
# A game under games/ translated for the tests, seeded by the entry points
# of one interpreted run with the given options; the run keeps its battery
# RAM in a fresh directory of its own, so that the game starts new. Sets
# QUORLIN_<NAME>_EXE (empty without the cartridge).
macro(quorlin_seeded_game name file)
    string(TOUPPER ${name} game_id)
    set(game_rom "${GB_ROMS_DIR}/games/${file}")
    set(QUORLIN_${game_id}_EXE "")
    if(GB_TRANSLATE_BLARGG AND EXISTS "${game_rom}")
        set(seeds ${CMAKE_BINARY_DIR}/seeds/${name}.entries)
        set(saves ${CMAKE_BINARY_DIR}/seeds/${name}.saves)
        add_custom_command(OUTPUT ${seeds}
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${saves}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${saves}
            COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
                    $<TARGET_FILE:quorlin-interp> --rom ${game_rom} --headless --save-dir ${saves}
                    ${ARGN} --trace-entries ${seeds}
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${saves}
            DEPENDS quorlin-interp ${game_rom}
            COMMENT "Recording entry points of ${file} for its translation"
            VERBATIM)
        quorlin_translate_file(quorlin-${name} "${game_rom}" SEEDS ${seeds})
        list(APPEND QUORLIN_BLARGG_TARGETS quorlin-${name})
        list(APPEND QUORLIN_BLARGG_TARGET_ROMS "${game_rom}")
        set(QUORLIN_${game_id}_EXE "$<TARGET_FILE:quorlin-${name}>")
    endif()
endmacro()
quorlin_seeded_game(tobu tobu.gb --benchmark --limit-frames 600)
# aevilia.gbc pressing A through the first dialogs.
quorlin_seeded_game(aevilia aevilia.gbc --limit-frames 900 --input f150:A:5,f400:A:5,f600:A:5)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/translated_blargg_programs.txt CONTENT "${QUORLIN_BLARGG_PROGRAMS}")

# Test support, called once the test executable exists: the translator tests'
# own cartridge is translated and linked into it (its program record renamed,
# so that the tests choose when it is in force), and the bus, the tick and
# the dispatch fallback are wrapped at link time so that the tests can record
# every access and tick of translated code and of the interpreter alike.
function(quorlin_translator_tests)
    add_executable(translator-test-cart ${PROJECT_SOURCE_DIR}/tests/translator_cart_builder.cpp)
    set(cart ${CMAKE_BINARY_DIR}/testcart/translator_test.gb)
    set(seeds ${CMAKE_BINARY_DIR}/testcart/translator_test.seeds)
    add_custom_command(OUTPUT ${cart} ${seeds}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/testcart
        COMMAND translator-test-cart ${cart} ${seeds}
        DEPENDS translator-test-cart)
    quorlin_translation(quorlin_testcart ${cart} 65536 SEEDS ${seeds})
    set_property(SOURCE ${CMAKE_BINARY_DIR}/translated/quorlin_testcart/quorlin_program.cpp APPEND PROPERTY
        COMPILE_DEFINITIONS Quorlin_program=Quorlin_program_testcart)
    target_sources(gb_tests PRIVATE $<TARGET_OBJECTS:quorlin_testcart_code>)
    target_link_options(gb_tests PRIVATE
        -Wl,--wrap=gb_tick,--wrap=gb_read8,--wrap=gb_read16,--wrap=gb_write8,--wrap=gb_write16,--wrap=tsrt_read8_impl
        -Wl,--wrap=tsrt_write8_impl,--wrap=tsrt_execute_dispatch_fallback)
    add_dependencies(gb_tests quorlin-demo quorlin-translate ${QUORLIN_BLARGG_TARGETS})
    target_compile_definitions(gb_tests PRIVATE
        QUORLIN_TESTCART_ROM="${cart}"
        QUORLIN_DEMO_EXE="$<TARGET_FILE:quorlin-demo>"
        QUORLIN_DEMO_ROM="${QUORLIN_DEMO_ROM}"
        QUORLIN_TRANSLATE_EXE="$<TARGET_FILE:quorlin-translate>"
        QUORLIN_BLARGG_MANIFEST="${CMAKE_BINARY_DIR}/translated_blargg_programs.txt"
        QUORLIN_TOBU_EXE="${QUORLIN_TOBU_EXE}"
        QUORLIN_AEVILIA_EXE="${QUORLIN_AEVILIA_EXE}")
    # The long object lists go in a header of their own.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test_paths/quorlin_test_paths.h CONTENT
"#pragma once
#define QUORLIN_TESTCART_OBJECTS \"$<JOIN:$<TARGET_OBJECTS:quorlin_testcart_code>,|>\"
#define QUORLIN_DEMO_OBJECTS \"$<JOIN:$<TARGET_OBJECTS:quorlin-demo_code>,|>\"
")
    target_include_directories(gb_tests PRIVATE ${CMAKE_BINARY_DIR}/test_paths)
endfunction()
