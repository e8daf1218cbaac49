# Run at install time: puts the kit's package where python3 looks under CMAKE_INSTALL_PREFIX
# (Debian's python3 reads lib/python3/dist-packages in /usr and lib/python3.X/dist-packages in
# other prefixes; a user's own prefix, ~/.local, has lib/python3.X/site-packages), and the
# installed samples' _path.py, which imports the kit from there also when Python does not look
# in that prefix.
set(_pydir ${GRIDARENA_INSTALL_PYTHONDIR})
if(NOT _pydir AND GRIDARENA_PYTHON AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    execute_process(
        COMMAND ${GRIDARENA_PYTHON} -c "import site; print(site.getuserbase()); print(site.getusersitepackages())"
        OUTPUT_VARIABLE _user RESULT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_status EQUAL 0 AND _user MATCHES "^([^\n]*)\n(.*)$")
        file(REAL_PATH "${CMAKE_MATCH_1}" _user_base)
        set(_user_site "${CMAKE_MATCH_2}")
        file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" _prefix)
        if(_user_base STREQUAL _prefix)
            file(RELATIVE_PATH _pydir "${CMAKE_MATCH_1}" "${_user_site}")
        endif()
    endif()
endif()
if(NOT _pydir)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT GRIDARENA_PYTHON_MINOR)
        set(_pydir lib/python3/dist-packages)
    else()
        set(_pydir lib/python3.${GRIDARENA_PYTHON_MINOR}/dist-packages)
    endif()
endif()
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${_pydir} TYPE DIRECTORY
     FILES ${GRIDARENA_KIT_SOURCE}/gridarena
     FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# The engine module of gridarena.env beside the package, when this build made it.
if(GRIDARENA_ENGINE_MODULE)
    file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${_pydir} TYPE MODULE
         FILES ${GRIDARENA_ENGINE_MODULE})
endif()

file(RELATIVE_PATH _kit_from_examples /prefix/${GRIDARENA_INSTALL_KITDIR}/python/examples
     /prefix/${_pydir})
file(WRITE ${GRIDARENA_KIT_STAGE}/_path.py
"\"\"\"Lets the installed examples import the installed kit, also from a prefix Python does not
search.\"\"\"

import os
import sys

sys.path.insert(0, os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 \"${_kit_from_examples}\")))
")
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${GRIDARENA_INSTALL_KITDIR}/python/examples
     TYPE FILE FILES ${GRIDARENA_KIT_STAGE}/_path.py)
