# Script mode: copies SRC to OUT (and LICENCE to LICENCE_OUT) when SRC is
# there and its SHA-256 is SHA256. A missing or different file is no error:
# it is left out with a line saying so. A copy placed earlier stays: the
# program checks its digest at every start anyway.
if(NOT EXISTS ${SRC})
  message(STATUS "${SRC} is not there (scripts/setup.sh fetches it): none placed, faces stay off without it")
  return()
endif()
file(SHA256 ${SRC} actual)
if(NOT actual STREQUAL SHA256)
  message(WARNING "${SRC}: SHA-256 is ${actual}, pinned ${SHA256}: not placed")
  return()
endif()
# configure_file rewrites only a copy that differs, so an unchanged build
# leaves the placed file as it is.
configure_file(${SRC} ${OUT} COPYONLY)
if(LICENCE)
  configure_file(${LICENCE} ${LICENCE_OUT} COPYONLY)
endif()
