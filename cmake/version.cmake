# The version of resources/version.h, read in one place: SETUP_VERSION, its
# four numbers joined by full stops. Included by the build (the manifest);
# run as a script it prints it (scripts/package names the archives after it):
#   cmake -P cmake/version.cmake
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../resources/version.h versionNumbers
     REGEX "^#define SETUP_VERSION_(MAJOR|MINOR|PATCH|BUILD) +[0-9]+$")
list(TRANSFORM versionNumbers REPLACE "^#define SETUP_VERSION_[A-Z]+ +" "")
list(LENGTH versionNumbers versionParts)
if(NOT versionParts EQUAL 4)
    message(FATAL_ERROR "resources/version.h does not give the four numbers of the version")
endif()
list(JOIN versionNumbers "." SETUP_VERSION)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${SETUP_VERSION})
endif()
