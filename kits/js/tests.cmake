# Tests of the JavaScript kit on its own (the cross-kit ones are in kits/tests).
find_program(NODE node REQUIRED)
add_test(NAME kits_js_unit COMMAND ${NODE} --test ${CMAKE_CURRENT_LIST_DIR}/tests/kit.test.js)
set_tests_properties(kits_js_unit PROPERTIES LABELS unit)
