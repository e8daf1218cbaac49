arena_test(runner_tests
    SOURCES
        runner/runner_link_test.cpp
        runner/configuration_test.cpp
        runner/log_buffer_test.cpp
        runner/stepped_match_test.cpp
    LIBS arena_runner_link arena_entry
    # Random matches played by the real binary beside the stepped one.
    PROCESSES "SteppedMatchTest.RandomMatchesGiveTheBinarysBytes"
)
