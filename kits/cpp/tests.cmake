# Tests of the C++ kit, compiled as C++17 like the bots that use it.
find_package(GTest REQUIRED)
add_executable(kit_tests tests/kit_tests.cpp)
target_link_libraries(kit_tests PRIVATE gridarena_kit GTest::gtest_main)
target_compile_definitions(kit_tests PRIVATE GRIDARENA_KIT_MESSAGES="${CMAKE_CURRENT_LIST_DIR}/../tests/messages")
set_target_properties(kit_tests PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
gridarena_gtests(kit_tests PREFIX "kit.")

# The kit's rules against the server's code (built in the project's standard, as the server is).
add_executable(kit_agreement_tests tests/agreement_tests.cpp)
target_link_libraries(kit_agreement_tests PRIVATE gridarena_kit arena_entities GTest::gtest_main)
gridarena_gtests(kit_agreement_tests PREFIX "kit.")

# Prints to standard output in every way; kits/tests/test_kits.py checks the answers stay clean.
add_executable(cpp_noisy_bot tests/noisy_bot.cpp)
target_link_libraries(cpp_noisy_bot PRIVATE gridarena_kit)
set_target_properties(cpp_noisy_bot PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
