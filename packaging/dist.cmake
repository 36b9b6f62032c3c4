# Writes the source package: exactly the files git tracks, as they stand in
# the work tree, under one folder skarnel-<version>/, with fixed owners and
# times so that the same tree gives the same tarball.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P dist.cmake
foreach(variable SOURCE_DIR VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "dist.cmake needs -D${variable}=...")
  endif()
endforeach()
set(list_file "${OUTPUT}.files")
execute_process(COMMAND git -C "${SOURCE_DIR}" ls-files -z OUTPUT_FILE "${list_file}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the source package is made from a git checkout")
endif()
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct OUTPUT_VARIABLE stamp
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND tar --null --files-from=${list_file} --transform=s,^,skarnel-${VERSION}/,
          --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${stamp} -cf -
  COMMAND gzip -9n
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE failed)
file(REMOVE "${list_file}")
if(failed)
  message(FATAL_ERROR "tar failed")
endif()
message(STATUS "Wrote ${OUTPUT}")
