# The Python kit as an importable package (import gridarena); its README and sample bots in
# share/gridarena/kits/python.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/README.md DESTINATION ${GRIDARENA_INSTALL_KITDIR}/python)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/examples DESTINATION ${GRIDARENA_INSTALL_KITDIR}/python
        FILES_MATCHING PATTERN "*.py" PATTERN "_path.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)

# Where the package goes depends on the prefix given at install time (cmake --install --prefix,
# or /usr for the Debian package), so that part is decided by a script run then.
set(GRIDARENA_INSTALL_PYTHONDIR "" CACHE STRING
    "Folder of the Python kit, relative to the prefix (default: where python3 looks)")
find_package(Python3 COMPONENTS Interpreter)
install(CODE "
    set(GRIDARENA_KIT_SOURCE \"${CMAKE_CURRENT_LIST_DIR}\")
    set(GRIDARENA_KIT_STAGE \"${PROJECT_BINARY_DIR}/install/kits/python\")
    set(GRIDARENA_INSTALL_KITDIR \"${GRIDARENA_INSTALL_KITDIR}\")
    set(GRIDARENA_INSTALL_PYTHONDIR \"${GRIDARENA_INSTALL_PYTHONDIR}\")
    set(GRIDARENA_PYTHON_MINOR \"${Python3_VERSION_MINOR}\")
    set(GRIDARENA_PYTHON \"${Python3_EXECUTABLE}\")
    set(GRIDARENA_ENGINE_MODULE \"${GRIDARENA_ENGINE_MODULE}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_package.cmake)
