# minizip (zlib's ZIP reader and writer) and zlib, which the reply packets' archives are
# read and written with. Defines the target minizip::minizip. The static libraries are
# preferred, so that vembra needs nothing at run time that it did not need before.
#
# Native build: Debian's libminizip-dev and zlib1g-dev (tools/install-packages build
# installs them).
if(TARGET minizip::minizip)
  return()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "minizip for a cross-build is not set up yet")
endif()

find_path(MINIZIP_INCLUDE_DIR minizip/unzip.h)
find_library(MINIZIP_LIBRARY NAMES libminizip.a minizip)
find_library(ZLIB_STATIC_LIBRARY NAMES libz.a z)
if(NOT MINIZIP_INCLUDE_DIR OR NOT MINIZIP_LIBRARY OR NOT ZLIB_STATIC_LIBRARY)
  message(FATAL_ERROR "minizip or zlib not found: install libminizip-dev and zlib1g-dev "
                      "(tools/install-packages build)")
endif()
add_library(vembra_zlib UNKNOWN IMPORTED)
set_target_properties(vembra_zlib PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC_LIBRARY})
add_library(minizip::minizip UNKNOWN IMPORTED)
set_target_properties(minizip::minizip PROPERTIES
  IMPORTED_LOCATION ${MINIZIP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MINIZIP_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES vembra_zlib)
