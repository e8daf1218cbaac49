# Tests of the browser viewer: the replay model and gridarena view / run --live over HTTP run with
# every build; the browser tests (headless Chromium through playwright-core) carry the label
# "browser" so the sanitizer build can leave them out.
find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
    message(WARNING "node not found: the viewer tests are not registered")
    return()
endif()

set(VIEWER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VIEWER_ARTIFACTS ${PROJECT_BINARY_DIR}/viewer-artifacts)

add_test(NAME viewer_replay_model
         COMMAND ${NODE_EXECUTABLE} --test tests/replay.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_replay_model PROPERTIES LABELS "viewer;unit")

add_test(NAME viewer_real_matches
         COMMAND ${NODE_EXECUTABLE} --test tests/matches.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_real_matches PROPERTIES LABELS viewer TIMEOUT 600
                     ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>")

add_test(NAME viewer_http
         COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 tests/server.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_http PROPERTIES LABELS viewer TIMEOUT 600
                     ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>")

add_test(NAME viewer_hardening
         COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 tests/hardening.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_hardening PROPERTIES LABELS viewer TIMEOUT 300
                     ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>")

add_test(NAME viewer_browser
         COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 tests/browser.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_browser PROPERTIES LABELS browser TIMEOUT 900 RUN_SERIAL ON
                     ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>;GRIDARENA_ARTIFACTS=${VIEWER_ARTIFACTS}")

add_test(NAME viewer_compare
         COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 tests/compare.test.mjs
         WORKING_DIRECTORY ${VIEWER_TEST_DIR})
set_tests_properties(viewer_compare PROPERTIES LABELS browser TIMEOUT 600 RUN_SERIAL ON
                     ENVIRONMENT "GRIDARENA=$<TARGET_FILE:gridarena>;GRIDARENA_ARTIFACTS=${VIEWER_ARTIFACTS}")
