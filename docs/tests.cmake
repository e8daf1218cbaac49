# Checks that docs/rules.md, docs/protocol.md and docs/server.md say what the server does.
set(_docs ${CMAKE_CURRENT_LIST_DIR})
find_package(GTest REQUIRED)
include(GoogleTest)

# The positions the pictures show, computed by the server's code, and the pictures drawn from them.
add_library(docs_scenes STATIC ${_docs}/tests/scenes.cpp ${_docs}/tests/pictures.cpp)
target_link_libraries(docs_scenes PUBLIC arena_engine arena_test_support gridarena_map)

add_executable(docs_pictures ${_docs}/tests/pictures_main.cpp)
target_link_libraries(docs_pictures PRIVATE docs_scenes)

add_executable(rules_tests ${_docs}/tests/rules_test.cpp)
target_link_libraries(rules_tests PRIVATE docs_scenes gridarena_run GTest::gtest_main)
target_compile_definitions(rules_tests PRIVATE DOCS_DIR="${_docs}")
gridarena_gtests(rules_tests PREFIX "docs.")

# The examples, limits and refusals of the protocol page, and the shell bot, in real matches.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME docs_protocol
    COMMAND Python3::Interpreter -m unittest -v test_protocol
    WORKING_DIRECTORY ${_docs}/tests)
set_tests_properties(docs_protocol PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;GRIDARENA=$<TARGET_FILE:gridarena>")

# The tutorial's C++ bots, built as the samples are, so that they compile quietly under the
# warnings authors use and the linters read them; its test builds them again as a reader does.
foreach(step 1_first 2_look 3_zone 4_shoot 5_aim 6_distance_bug 7_distance)
    add_executable(tutorial_${step} ${_docs}/tutorial/cpp/${step}.cpp)
    target_link_libraries(tutorial_${step} PRIVATE gridarena_kit)
    target_compile_options(tutorial_${step} PRIVATE -Wshadow -Wconversion)
    set_target_properties(tutorial_${step} PROPERTIES
        CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
endforeach()

# The tutorial as a newcomer follows it: its files, each step's bot in the three kits, the bug it
# finds, and the tournament its last bot wins.
add_test(NAME docs_tutorial
    COMMAND Python3::Interpreter -m unittest -v test_tutorial
    WORKING_DIRECTORY ${_docs}/tests)
# Its last step is a 40-match tournament, a test of strength: the sanitizer build leaves it out.
set_tests_properties(docs_tutorial PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;GRIDARENA=$<TARGET_FILE:gridarena>;CPP_HUNTER=$<TARGET_FILE:cpp_hunter>"
    LABELS strength TIMEOUT 1800)

# The match of the page on the server by hand, typed as the page gives it.
add_test(NAME docs_server
    COMMAND Python3::Interpreter -m unittest -v test_server_page
    WORKING_DIRECTORY ${_docs}/tests)
set_tests_properties(docs_server PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;ARENA_SERVER=$<TARGET_FILE:arena-server>")

# The README's worked example of a fork, typed as the README gives it.
add_test(NAME docs_fork_example
    COMMAND Python3::Interpreter -m unittest -v test_fork_example
    WORKING_DIRECTORY ${_docs}/tests)
set_tests_properties(docs_fork_example PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;GRIDARENA=$<TARGET_FILE:gridarena>;CPP_HUNTER=$<TARGET_FILE:cpp_hunter>"
    TIMEOUT 300)
