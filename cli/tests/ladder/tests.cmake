# Tests of `gridarena ladder`: its pieces with GoogleTest (the schema and its migrations on a real
# SQLite file, credentials, uploads against hostile archives, ratings, matchmaking, the store).
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(ladder_tests ladder/ladder_tests.cpp)
target_link_libraries(ladder_tests PRIVATE gridarena_ladder GTest::gtest GTest::gtest_main)
target_include_directories(ladder_tests SYSTEM PRIVATE ${SOCI_INCLUDE_DIR} ${PostgreSQL_INCLUDE_DIRS})
target_link_libraries(ladder_tests PRIVATE ${SOCI_CORE})
target_compile_options(ladder_tests PRIVATE ${LADDER_SOCI_SANITIZE})
gtest_discover_tests(ladder_tests TEST_PREFIX "ladder." DISCOVERY_TIMEOUT 60)

# The participant's journey in headless Chromium, on the real gridarena with real matches.
find_program(LADDER_NODE node)
if(LADDER_NODE)
    add_test(NAME ladder.browser
             COMMAND ${LADDER_NODE} --test --test-concurrency=1 ladder/browser.test.mjs
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..)
    set_tests_properties(ladder.browser PROPERTIES LABELS browser TIMEOUT 900 RUN_SERIAL ON
        ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>;GRIDARENA_ARTIFACTS=${PROJECT_BINARY_DIR}/viewer-artifacts")
endif()

# Whole ladders as a user meets them: the real gridarena with real matches under the sandbox,
# talked to over HTTP. The crash case kills the ladder with -9 ten times during 200 matches;
# `make test-ladder-crash` does that ten times over.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(case journey hostile errors prompts crash postgres slurm proxy)
    add_test(NAME ladder.command.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ladder_tests.py
            --gridarena $<TARGET_FILE:gridarena> --repo ${PROJECT_SOURCE_DIR}
            --matches 200 --kills 10 ${case})
    set_tests_properties(ladder.command.${case} PROPERTIES TIMEOUT 900 PROCESSORS 2
        SKIP_RETURN_CODE 77)
endforeach()
