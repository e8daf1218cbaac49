# The sandbox library: bubblewrap's argument vector, the cgroups, the trial run.
add_executable(sandbox_tests sandbox/sandbox_tests.cpp)
target_link_libraries(sandbox_tests PRIVATE gridarena_sandbox GTest::gtest GTest::gtest_main)
# The bot groups, a process stopped by its own CPU limit and the machine's sandbox are real.
gridarena_gtests(sandbox_tests
    PROCESSES "BotCgroup.*:CpuTime.AProcessStoppedByItsOwnLimitIsToldFromOtherEnds:Sandbox.*")

# Hostile bots against gridarena run, with and without --sandbox (the engine inside gridarena, a
# sample map). A machine that cannot sandbox skips the sandboxed cases (status 77).
set(ATTACK_CASES
    network
    files
    signals
    memory
    cpu_time
    check_and_dry_run
    check_claims
    closed_output
    cpu_share
    tournament
    run_in_reach
    careless_defaults
    own_uids
    kits
    no_bubblewrap
    escape_after_match
    runner_killed
    kill_shepherd
    flood
)
foreach(case IN LISTS ATTACK_CASES)
    add_test(NAME sandbox.attack.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sandbox/attack_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --map ${PROJECT_SOURCE_DIR}/maps/arena4.bmp
            ${case})
    set_tests_properties(sandbox.attack.${case} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
