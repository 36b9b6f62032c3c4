# Fails when a source includes a header of a folder it may not use, so that
# the dependencies keep pointing one way:
#   app -> textures, map, files, console; textures -> map, files, console;
#   map -> files; files and console use none.
# Run as: cmake -DSOURCE_DIR=<checkout> -P check_layers.cmake
set(allowed_console "console")
set(allowed_files "files")
set(allowed_map "files|map")
set(allowed_textures "console|files|map|textures")
set(allowed_app "console|files|map|textures|app")
set(faults "")
foreach(part console files map textures app)
  file(GLOB sources ${SOURCE_DIR}/${part}/*.h ${SOURCE_DIR}/${part}/*.cc)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used MATCHES "^(${allowed_${part}})$")
        list(APPEND faults "${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes against the layering:\n${text}")
endif()
