# Writes the source tarball from the last commit (git archive HEAD): the
# files git tracks as committed, under one folder skarnel-<version>/, with
# the commit's time on every file, so that one commit always gives the same
# tarball and an edit not yet committed never lands in it.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P dist.cmake
foreach(variable SOURCE_DIR VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "dist.cmake needs -D${variable}=...")
  endif()
endforeach()
execute_process(
  COMMAND git -C "${SOURCE_DIR}" archive --format=tar --prefix=skarnel-${VERSION}/ HEAD
  COMMAND gzip -9n
  OUTPUT_FILE "${OUTPUT}"
  RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "git archive failed: the source tarball is made from a git checkout")
endif()
execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes)
if(changes)
  message(WARNING "Files changed since the last commit are not in the tarball:\n${changes}")
endif()
message(STATUS "Wrote ${OUTPUT}")
