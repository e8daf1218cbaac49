# What the kits promise together: one API, and answers a stray print cannot corrupt.
add_test(NAME kits_together
    COMMAND Python3::Interpreter -m unittest -v test_kits
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/tests)
set_tests_properties(kits_together PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;CPP_NOISY_BOT=$<TARGET_FILE:cpp_noisy_bot>")

# Random cases answered by the server's code, checked against the kits and the viewer.
find_package(nlohmann_json REQUIRED)
add_executable(kit_agreement_cases ${CMAKE_CURRENT_LIST_DIR}/tests/agreement_cases.cpp)
target_link_libraries(kit_agreement_cases PRIVATE arena_engine nlohmann_json::nlohmann_json)
add_test(NAME kits_agreement
    COMMAND Python3::Interpreter -m unittest -v test_agreement
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/tests)
set_tests_properties(kits_agreement PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;KIT_AGREEMENT_CASES=$<TARGET_FILE:kit_agreement_cases>")
