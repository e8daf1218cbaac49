# A whole match under valgrind memcheck (not in the sanitizer build: the two do not mix).
find_program(VALGRIND_EXECUTABLE valgrind)
if(VALGRIND_EXECUTABLE AND NOT GRIDARENA_SANITIZE)
    add_test(NAME memcheck.whole_match
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/memcheck/whole_match.sh
            $<TARGET_FILE:gridarena> $<TARGET_FILE:arena-server>
            ${PROJECT_SOURCE_DIR}/maps/arena4.bmp ${PROJECT_SOURCE_DIR}/kits/python
            $<TARGET_FILE:cpp_hunter>)
    set_tests_properties(memcheck.whole_match PROPERTIES TIMEOUT 600)
endif()
