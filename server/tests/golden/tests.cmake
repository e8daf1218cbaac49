find_package(nlohmann_json REQUIRED)

# Whole matches of the real binary compared with recorded transcripts and logs.
arena_test(golden_tests PROCESSES "*"
    SOURCES golden/whole_match_test.cpp
    LIBS arena_world nlohmann_json::nlohmann_json
)
target_compile_definitions(golden_tests PRIVATE
    GOLDEN_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden/data"
    GOLDEN_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/golden")
