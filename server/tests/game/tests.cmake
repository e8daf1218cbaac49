arena_test(game_tests
    SOURCES
        game/game_test.cpp
        game/setup_test.cpp
        game/deaths_test.cpp
        game/turn_loop_test.cpp
        game/bot_actions_test.cpp
        game/zones_test.cpp
        game/match_program_test.cpp
    LIBS arena_engine
)
