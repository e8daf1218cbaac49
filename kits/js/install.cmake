# The JavaScript kit: one file that bots require by its path, its README and sample bots, in
# share/gridarena/kits/js (the samples require ../gridarena.js, which stays beside them).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/gridarena.js)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/gridarena.js ${CMAKE_CURRENT_LIST_DIR}/README.md
            DESTINATION ${GRIDARENA_INSTALL_KITDIR}/js)
    install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/examples DESTINATION ${GRIDARENA_INSTALL_KITDIR}/js
            FILES_MATCHING PATTERN "*.js" PATTERN "*.mjs")
endif()
