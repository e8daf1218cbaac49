# Tests of `gridarena map`: its pieces with GoogleTest, the command as a user runs it with a
# script, the sample maps against their text sources.
find_package(GTest REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

add_executable(map_tests ${CMAKE_CURRENT_LIST_DIR}/map_tests.cpp)
target_link_libraries(map_tests PRIVATE gridarena_map GTest::gtest_main)
gridarena_gtests(map_tests PREFIX "map.")

add_test(NAME map_command
    COMMAND Python3::Interpreter -m unittest -v test_map_command
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(map_command PROPERTIES ENVIRONMENT
    "PYTHONDONTWRITEBYTECODE=1;GRIDARENA=$<TARGET_FILE:gridarena>")
