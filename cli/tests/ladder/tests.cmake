# Tests of `gridarena ladder`: its pieces with GoogleTest (the schema and its migrations on a real
# SQLite file, credentials, uploads against hostile archives, ratings, matchmaking, the store).
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(ladder_tests ladder/ladder_tests.cpp)
target_link_libraries(ladder_tests PRIVATE gridarena_ladder GTest::gtest GTest::gtest_main)
target_include_directories(ladder_tests SYSTEM PRIVATE ${SOCI_INCLUDE_DIR} ${PostgreSQL_INCLUDE_DIRS})
target_link_libraries(ladder_tests PRIVATE ${SOCI_CORE})
gtest_discover_tests(ladder_tests TEST_PREFIX "ladder." DISCOVERY_TIMEOUT 60)
