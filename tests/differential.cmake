# Differential runs of translated programs against the interpreter, each a
# test of its own so that CTest runs them in parallel.
set(QUORLIN_EXPECT ${PROJECT_SOURCE_DIR}/tests/expect_run.sh)
set(QUORLIN_DIFF_STEPS 1000000)

function(quorlin_differential_test name program rom)
    add_test(NAME Differential.${name}
        COMMAND bash ${QUORLIN_EXPECT} 0
            "\\[DIFF\\] Matched generated and interpreter execution for ${QUORLIN_DIFF_STEPS} steps"
            $<TARGET_FILE:${program}> --rom ${rom} --differential ${QUORLIN_DIFF_STEPS} --differential-log 0)
endfunction()

quorlin_differential_test(demo quorlin-demo ${QUORLIN_DEMO_ROM})
foreach(target rom IN ZIP_LISTS QUORLIN_BLARGG_TARGETS QUORLIN_BLARGG_TARGET_ROMS)
    quorlin_differential_test(${target} ${target} ${rom})
endforeach()

# The project's own coverage cartridges, translated without seeds: every
# step runs translated code, none falls back to the interpreter.
foreach(target rom IN ZIP_LISTS QUORLIN_COVERAGE_TARGETS QUORLIN_COVERAGE_ROMS)
    add_test(NAME Differential.${target}
        COMMAND bash ${QUORLIN_EXPECT} 0 "\\[DIFF\\] Matched generated and interpreter execution for 200000 steps"
            $<TARGET_FILE:${target}> --rom ${rom} --differential 200000 --differential-log 0
            --differential-fail-on-fallback)
endforeach()

# The comparison catches a difference, and a fallback can be made a failure.
add_test(NAME Differential.InjectedMismatchAtStep7
    COMMAND bash ${QUORLIN_EXPECT} 1 "\\[DIFF\\] Mismatch at step 7 before "
        $<TARGET_FILE:quorlin-demo> --rom ${QUORLIN_DEMO_ROM} --differential 100 --differential-inject-mismatch 7)
add_test(NAME Differential.FailOnFallback
    COMMAND bash ${QUORLIN_EXPECT} 1 "\\[DIFF\\] generated fallback to interpreter at [0-9A-F]{3}:[0-9A-F]{4}"
        $<TARGET_FILE:quorlin-interp> --rom ${QUORLIN_DEMO_ROM} --differential 100 --differential-fail-on-fallback)

# The single-step tester never runs a continuation from one member to another:
# whole runs of the translated and the interpreter-only program must agree too.
function(quorlin_program_parity_test name program rom frames)
    add_test(NAME ProgramParity.${name}
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/compare_programs.sh ${rom} ${frames}
            $<TARGET_FILE:${program}> $<TARGET_FILE:quorlin-interp>)
endfunction()
quorlin_program_parity_test(demo quorlin-demo ${QUORLIN_DEMO_ROM} 300)
foreach(target rom IN ZIP_LISTS QUORLIN_BLARGG_TARGETS QUORLIN_BLARGG_TARGET_ROMS)
    quorlin_program_parity_test(${target} ${target} ${rom} 600)
endforeach()
# Among them an unconditional jump loop that VBlank interrupts: the handler
# logs at which instruction every interrupt was served.
foreach(target rom IN ZIP_LISTS QUORLIN_COVERAGE_TARGETS QUORLIN_COVERAGE_ROMS)
    quorlin_program_parity_test(${target} ${target} ${rom} 600)
endforeach()
