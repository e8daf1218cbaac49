# Run at install time: puts the kit's package where python3 looks under CMAKE_INSTALL_PREFIX
# (Debian's python3 reads lib/python3/dist-packages in /usr, lib/python3.X/dist-packages in
# other prefixes), and the installed samples' _path.py, which imports the kit from there also
# when Python does not look in that prefix.
set(_pydir ${GRIDARENA_INSTALL_PYTHONDIR})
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

file(RELATIVE_PATH _kit_from_examples /prefix/${GRIDARENA_INSTALL_KITDIR}/python/examples
     /prefix/${_pydir})
file(WRITE ${GRIDARENA_KIT_STAGE}/_path.py
"\"\"\"Lets the installed examples find the installed kit, wherever the install was put; this
folder leaves the import path so that random.py does not hide Python's own random module.\"\"\"

import os
import sys

_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or \".\") != _here]
sys.path.insert(0, os.path.normpath(os.path.join(_here, \"${_kit_from_examples}\")))
")
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${GRIDARENA_INSTALL_KITDIR}/python/examples
     TYPE FILE FILES ${GRIDARENA_KIT_STAGE}/_path.py)
