# What the kits promise together: one API, and answers a stray print cannot corrupt.
add_test(NAME kits_together
    COMMAND Python3::Interpreter -m unittest -v test_kits
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/tests)
set_tests_properties(kits_together PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;CPP_NOISY_BOT=$<TARGET_FILE:cpp_noisy_bot>")
