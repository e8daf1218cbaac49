# The install and the packages, from the programs this build made. A sanitizer build is left
# out: its programs are not what is installed.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(_install_env
    GRIDARENA_SOURCE=${PROJECT_SOURCE_DIR}
    GRIDARENA_BUILD=${PROJECT_BINARY_DIR}
    GRIDARENA_VERSION=${PROJECT_VERSION}
    CMAKE=${CMAKE_COMMAND}
    CPACK=${CMAKE_CPACK_COMMAND}
    PYTHONDONTWRITEBYTECODE=1)
if(TARGET gridarena_engine)
    list(APPEND _install_env ENV_PYTHON=${GRIDARENA_ENV_PYTHON})
endif()
foreach(group InstalledPrograms Package)
    add_test(NAME install.${group}
             COMMAND Python3::Interpreter -m unittest -v test_install.${group}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
endforeach()
set_tests_properties(install.InstalledPrograms install.Package PROPERTIES
    LABELS install TIMEOUT 600 ENVIRONMENT "${_install_env}")
# Two matches can run at once within the install test.
set_tests_properties(install.InstalledPrograms PROPERTIES PROCESSORS 2)
