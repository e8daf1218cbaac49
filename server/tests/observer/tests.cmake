find_package(nlohmann_json REQUIRED)

arena_test(observer_tests
    SOURCES observer/frames_test.cpp
    LIBS arena_engine nlohmann_json::nlohmann_json
)
