# The maps, their sources and pictures, and the match and tournament files of sample bots. A match file names
# the compiled sample bots by their place in the build folder; the installed copy names them
# where the install puts them, relative to itself so that the install can move.
set(_maps duel arena4 cover maze large)
set(_map_files README.md)
foreach(map ${_maps})
    list(APPEND _map_files ${map}.bmp ${map}.txt)
endforeach()
list(TRANSFORM _map_files PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
install(FILES ${_map_files} DESTINATION ${GRIDARENA_INSTALL_DATADIR}/maps)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/pictures DESTINATION ${GRIDARENA_INSTALL_DATADIR}/maps)

file(RELATIVE_PATH _bots_from_maps /prefix/${GRIDARENA_INSTALL_DATADIR}/maps
     /prefix/${GRIDARENA_INSTALL_BOTDIR})
foreach(match demo arena4 league)
    file(READ ${CMAKE_CURRENT_LIST_DIR}/${match}.json _text)
    string(REPLACE "../build/release/bin/" "${_bots_from_maps}/" _text "${_text}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install/maps/${match}.json CONTENT "${_text}")
    install(FILES ${PROJECT_BINARY_DIR}/install/maps/${match}.json
            DESTINATION ${GRIDARENA_INSTALL_DATADIR}/maps)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/demo.json ${CMAKE_CURRENT_LIST_DIR}/arena4.json
             ${CMAKE_CURRENT_LIST_DIR}/league.json)
