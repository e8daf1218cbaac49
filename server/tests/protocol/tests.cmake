arena_test(protocol_tests
    SOURCES
        protocol/message_forms_test.cpp
        protocol/orders_test.cpp
        protocol/turn_message_test.cpp
        protocol/spawning_test.cpp
        protocol/match_test.cpp
    LIBS arena_engine
)
