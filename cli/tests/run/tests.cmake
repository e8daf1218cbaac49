# Tests of `gridarena run` and `gridarena replay-bot`.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(run_tests
    run/shell_words_tests.cpp
    run/wire_tests.cpp
    run/match_spec_tests.cpp
    run/results_tests.cpp
    run/process_tests.cpp
    run/router_tests.cpp
    run/command_names_tests.cpp
    run/start_failure_tests.cpp
    run/ready_set_tests.cpp
    run/server_log_tests.cpp
    run/transcript_tests.cpp
    run/in_process_server_tests.cpp
)
target_link_libraries(run_tests PRIVATE gridarena_run gridarena_command_names GTest::gtest
    GTest::gtest_main)
# The engine inside the runner is held to the program's bytes.
target_compile_definitions(run_tests PRIVATE ARENA_SERVER_PATH="$<TARGET_FILE:arena-server>"
    GRIDARENA_MAPS="${PROJECT_SOURCE_DIR}/maps")
add_dependencies(run_tests arena-server)
# ChildProcess starts real programs and process groups; two of the engine's cases start the
# arena-server program or play a whole match with real bots.
gridarena_gtests(run_tests PROCESSES
    "ChildProcess.*:InProcessServer.GivesTheProgramsBytesForTheSameInput:InProcessServer.AnEngineThatThrowsFailsTheMatchNotTheRunner")

# A fork's recording as the rule of its exchange, and the events a replay shows.
add_executable(fork_tests run/fork_tests.cpp)
target_link_libraries(fork_tests PRIVATE gridarena_run GTest::gtest GTest::gtest_main)
gridarena_gtests(fork_tests)

# The lifecycle of a match as a table: no process, no clock.
add_executable(match_control_tests run/match_control_tests.cpp)
target_link_libraries(match_control_tests PRIVATE gridarena_run GTest::gtest GTest::gtest_main)
gridarena_gtests(match_control_tests)

# Whole matches: the real gridarena binary, real bot processes, and a stand-in server that
# speaks the runner framing (the real server has its own whole-match tests).
set(RUN_MATCH_CASES
    misbehaving_bots
    late_answer_discarded
    io_record
    same_seed_same_replay
    seed_drawn
    player_flags
    match_errors
    server_crash
    server_lingers
    output_folder
    refused_before_start
    bad_bytes
    write_error
    server_fatal
    port_in_use
    match_json_replays
    server_stuck
    closed_input
    not_understood
    progress_on_terminal
    interrupt
    replay_bot
    sanitized_bot
    live
    unknown_command
    folder_removed
)
# A bot as an author builds it for debugging: with AddressSanitizer, which reserves far more
# address space than the default memory limit allows.
add_executable(run_test_sanitized_bot run/bots/sanitized.cpp)
target_compile_options(run_test_sanitized_bot PRIVATE -fsanitize=address)
target_link_options(run_test_sanitized_bot PRIVATE -fsanitize=address)
foreach(case IN LISTS RUN_MATCH_CASES)
    add_test(NAME run.match.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/match_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --server ${CMAKE_CURRENT_SOURCE_DIR}/run/fake_server.py
            --sanitized-bot $<TARGET_FILE:run_test_sanitized_bot>
            ${case})
    set_tests_properties(run.match.${case} PROPERTIES TIMEOUT 120)
endforeach()

# The same runner with the real server, on a sample map with room for every bot: the engine
# inside gridarena, as a match is played by default, and the arena-server program.
set(RUN_REAL_MATCH_CASES
    misbehaving_bots
    never_entered
    bot_ids
    first_mistakes
    same_seed_same_replay
    interrupt
)
foreach(case IN LISTS RUN_REAL_MATCH_CASES)
    add_test(NAME run.real_match.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/match_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --map ${PROJECT_SOURCE_DIR}/maps/large.bmp
            ${case})
    add_test(NAME run.real_match_program.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/match_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --server $<TARGET_FILE:arena-server>
            --map ${PROJECT_SOURCE_DIR}/maps/large.bmp
            ${case})
    set_tests_properties(run.real_match.${case} run.real_match_program.${case}
        PROPERTIES TIMEOUT 120)
endforeach()

# The engine inside gridarena and the arena-server program play every sample match and random
# ones (maps, players, limits, faulty answers) to the same output folders.
find_program(NODE_EXECUTABLE node)
foreach(which samples random)
    add_test(NAME run.engine_agreement.${which}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/engine_agreement.py
            --gridarena $<TARGET_FILE:gridarena>
            --server $<TARGET_FILE:arena-server>
            --bin $<TARGET_FILE_DIR:cpp_hunter>
            --repo ${PROJECT_SOURCE_DIR}
            $<$<BOOL:${NODE_EXECUTABLE}>:--node=${NODE_EXECUTABLE}>
            ${which})
    set_tests_properties(run.engine_agreement.${which} PROPERTIES TIMEOUT 600)
endforeach()

# The server's log read by the runner's reader, the viewer and the stand-in server alike, on the
# logs of real matches.
add_executable(server_log_lines run/server_log_lines.cpp)
target_link_libraries(server_log_lines PRIVATE gridarena_run)
if(NODE_EXECUTABLE)
    add_test(NAME run.log_agreement
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/log_agreement.py
            --gridarena $<TARGET_FILE:gridarena>
            --server $<TARGET_FILE:arena-server>
            --reader $<TARGET_FILE:server_log_lines>
            --node ${NODE_EXECUTABLE})
    set_tests_properties(run.log_agreement PROPERTIES TIMEOUT 300)
endif()

# Forks of recorded matches: the real gridarena, the real server, real bot programs.
set(RUN_FORK_CASES
    fork_reproduces_the_run
    fork_of_a_packed_run
    fork_inside_and_through_the_program
    fork_with_a_fixed_bot
    fork_reports_a_bot_that_is_not_deterministic
    fork_keeps_recorded_players
    fork_gives_the_server_the_recorded_timeout
    fork_of_a_fork
    fork_at_a_death
    fork_stops_where_a_transcript_was_cut
    fork_refuses_bad_input
)
foreach(case IN LISTS RUN_FORK_CASES)
    add_test(NAME run.fork.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run/fork_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --server $<TARGET_FILE:arena-server>
            --map ${PROJECT_SOURCE_DIR}/maps/duel.bmp
            --hunter $<TARGET_FILE:cpp_hunter>
            --keeper ${PROJECT_SOURCE_DIR}/kits/python/examples/zone_keeper.py
            ${case})
    set_tests_properties(run.fork.${case} PROPERTIES TIMEOUT 120
        ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
