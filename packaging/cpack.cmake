# The Debian package (cpack -G DEB, or make package) and the source tarball
# (cpack --config CPackSourceConfig.cmake).

# The package is made from what is built; installing builds nothing (make install and make
# package build the programs first), so that a folder with tests need not build them for it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(GRIDARENA_MAINTAINER "Gridarena developers <gridarena@localhost>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME gridarena)
set(CPACK_PACKAGE_VENDOR Gridarena)
set(CPACK_PACKAGE_CONTACT "${GRIDARENA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmed-bot battles on a grid")
set(CPACK_PACKAGE_DESCRIPTION
    "Bots, each driven by its own player program in any language, move, shoot, ping and hold \
scoring zones on a grid drawn as a bitmap. The package holds the game server (arena-server), \
the gridarena command line that runs matches, checks maps and serves the browser viewer, the \
starter kits, sample bots and maps.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY gridarena)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries gridarena links are found by dpkg-shlibdeps; python3 runs the Python kit and
# its samples, which no binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
# gridarena sandbox-check and the bots' sandbox use bubblewrap; gridarena.env, the training
# environment, needs NumPy; C++ bots need a compiler and
# JavaScript bots Node.js; tournaments on a cluster need Slurm's commands.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bubblewrap, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++, nodejs, slurm-client")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME gridarena-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _source_re "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${_source_re}/\\\\.git(/|$)"
    "^${_source_re}/build[^/]*/"
    "^${_source_re}/runs/"
    "/node_modules/"
    "/__pycache__/"
    "\\\\.pyc$"
    "\\\\.actual$"
    "^${_source_re}/viewer/test-artifacts/.*\\\\.png$")

include(CPack)
