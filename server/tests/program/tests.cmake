arena_test(program_tests PROCESSES "*"
    SOURCES
        program/program_test.cpp
        program/robustness_test.cpp
    LIBS arena_world
)
add_dependencies(program_tests arena-server)
