# Writes BuildRevision.h with the short source revision and a build number (the commit count),
# replacing the file only when its content changes so that an unchanged revision rebuilds nothing.
# Called at build time: cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildRevision.cmake
set(revision "")
set(count "0")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE revision
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc1)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE count
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc2)
  if(NOT rc1 EQUAL 0)
    set(revision "")
  endif()
  if(NOT rc2 EQUAL 0)
    set(count "0")
  endif()
endif()
set(content "#pragma once\n#define KIVO_BUILD_REVISION \"${revision}\"\n#define KIVO_BUILD_NUMBER \"${count}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
