# The pages, their pictures and examples, beside the installed README (whose links keep their
# relative paths). A page's links into ../maps/ lead to the installed maps' own folder, where
# their README and pictures stand beside them.
file(RELATIVE_PATH _maps_from_docs /prefix/${CMAKE_INSTALL_DOCDIR}/docs
     /prefix/${GRIDARENA_INSTALL_DATADIR}/maps)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        USE_SOURCE_PERMISSIONS
        PATTERN tests EXCLUDE PATTERN CMakeLists.txt EXCLUDE PATTERN *.cmake EXCLUDE
        PATTERN __pycache__ EXCLUDE REGEX "/docs/[^/]+\\.md$" EXCLUDE)
file(GLOB _pages ${CMAKE_CURRENT_LIST_DIR}/*.md)
foreach(page ${_pages})
    get_filename_component(_name ${page} NAME)
    file(READ ${page} _text)
    string(REPLACE "](../maps/" "](${_maps_from_docs}/" _text "${_text}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install/docs/${_name} CONTENT "${_text}")
    install(FILES ${PROJECT_BINARY_DIR}/install/docs/${_name} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pages})
