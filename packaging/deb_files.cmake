# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package, before they are packed: what a Debian package carries besides
# what `cmake --install` puts in place.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(EXISTS "${stage}/usr")
  set(root "${stage}")
else()
  file(GLOB root LIST_DIRECTORIES true "${stage}/*")
endif()
set(doc "${root}/usr/share/doc/skarnel")
file(MAKE_DIRECTORY "${doc}" "${root}/usr/share/lintian/overrides")

# Manual pages and changelogs are compressed, without a timestamp or name,
# so that the package is the same whenever it is built.
function(gzip_into source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
gzip_into("${root}/usr/share/man/man1/skarnel.1" "${root}/usr/share/man/man1/skarnel.1.gz")
file(REMOVE "${root}/usr/share/man/man1/skarnel.1")
gzip_into("${CPACK_SKARNEL_SOURCE_DIR}/CHANGELOG" "${doc}/changelog.gz")
file(COPY_FILE "${CPACK_SKARNEL_SOURCE_DIR}/packaging/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_SKARNEL_SOURCE_DIR}/packaging/lintian-overrides"
     "${root}/usr/share/lintian/overrides/skarnel")

# Sections no program needs at run time, as dh_strip removes them.
execute_process(
  COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded
          "${root}/usr/bin/skarnel"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip failed")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${root}/*")
foreach(path IN LISTS staged)
  if(NOT path MATCHES "/usr/bin/")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
