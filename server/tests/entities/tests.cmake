arena_test(entities_tests
    SOURCES
        entities/bullet_test.cpp
        entities/bullet_set_test.cpp
        entities/bot_test.cpp
        entities/bot_classes_test.cpp
        entities/bot_positions_test.cpp
        entities/visibility_test.cpp
    LIBS arena_entities
)
