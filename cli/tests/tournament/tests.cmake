# Tests of `gridarena tournament`: its pieces with GoogleTest (ratings against worked examples,
# schedules, the results reader), the command as a user runs it with a script.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(tournament_tests tournament/tournament_tests.cpp)
target_link_libraries(tournament_tests PRIVATE gridarena_tournament GTest::gtest GTest::gtest_main)
gridarena_gtests(tournament_tests PREFIX "tournament.")

# Whole tournaments: the real gridarena, arena-server and sample bots.
set(TOURNAMENT_CASES strength same_seed resume faults as_it_goes grow keep pinned errors terminal slurm)
foreach(case IN LISTS TOURNAMENT_CASES)
    add_test(NAME tournament.command.${case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tournament_tests.py
            --gridarena $<TARGET_FILE:gridarena>
            --bin $<TARGET_FILE_DIR:gridarena>
            --maps ${PROJECT_SOURCE_DIR}/maps
            ${case})
    # Matches are played two at a time or more; ctest -j N counts these as that many tests.
    set_tests_properties(tournament.command.${case} PROPERTIES TIMEOUT 300 PROCESSORS 2
        SKIP_RETURN_CODE 77)
endforeach()
