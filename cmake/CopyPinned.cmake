# Script mode: copies SRC to OUT only when its SHA-256 is SHA256; any other
# file stops the build.
file(SHA256 ${SRC} actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${SRC}: SHA-256 is ${actual}, pinned ${SHA256}")
endif()
configure_file(${SRC} ${OUT} COPYONLY)
