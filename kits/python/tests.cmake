# Tests of the Python kit and of the sample bots of both kits in real matches.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(_kit_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
set(_kit_env PYTHONDONTWRITEBYTECODE=1 GRIDARENA=$<TARGET_FILE:gridarena>)

add_test(NAME kits_python_unit
    COMMAND Python3::Interpreter -m unittest -v test_kit
    WORKING_DIRECTORY ${_kit_tests})
add_test(NAME kits_sample_matches
    COMMAND Python3::Interpreter -m unittest -v test_sample_matches
    WORKING_DIRECTORY ${_kit_tests})
add_test(NAME kits_strength
    COMMAND Python3::Interpreter -m unittest -v test_strength
    WORKING_DIRECTORY ${_kit_tests})
set_tests_properties(kits_python_unit kits_sample_matches kits_strength
    PROPERTIES ENVIRONMENT "${_kit_env}")
set_tests_properties(kits_strength PROPERTIES LABELS strength)
set_tests_properties(kits_python_unit PROPERTIES LABELS unit)
# Each plays two matches at a time (matches.py), a server and many bots in each; ctest -j N
# counts them as that many tests, so that a busy run does not crowd them further.
set_tests_properties(kits_sample_matches kits_strength PROPERTIES PROCESSORS 2)
