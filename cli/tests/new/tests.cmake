# gridarena new: a bot folder for each language, made outside the repository, plays at once.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME new_bot_folders
    COMMAND Python3::Interpreter -m unittest -v test_new
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(new_bot_folders PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;GRIDARENA=$<TARGET_FILE:gridarena>")
