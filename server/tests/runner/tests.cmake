arena_test(runner_tests
    SOURCES
        runner/runner_link_test.cpp
    LIBS arena_runner_link
)
