# minizip (zlib's ZIP reader and writer) and zlib, which the reply packets' archives are
# read and written with. Defines the target minizip::minizip. The static libraries are
# preferred, so that vembra needs nothing at run time that it did not need before.
#
# Native build: Debian's libminizip-dev and zlib1g-dev (tools/install-packages build
# installs them).
# Windows build (and any cross-build, where the host's libraries are of no use): zlib from
# Debian's libz-mingw-w64-dev, and minizip as a static library compiled here from its
# source, which tools/minizip-source fetches from Debian's source package (Debian has no
# mingw-w64 build of it); the directory it prints is VEMBRA_MINIZIP_SOURCE. The licences
# that go into the Windows zip are VEMBRA_MINIZIP_LICENSE and VEMBRA_ZLIB_LICENSE.
#
# In both builds the headers are included as <minizip/unzip.h> and <minizip/zip.h>.
if(TARGET minizip::minizip)
  return()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(VEMBRA_MINIZIP_SOURCE "" CACHE PATH
      "minizip's source directory, as tools/minizip-source DIR prints it")
  set(VEMBRA_MINIZIP_HEADERS crypt.h ioapi.h iowin32.h mztools.h unzip.h zip.h)
  # The files of Debian's libminizip on Windows (iowin32.c: the Windows file functions).
  set(VEMBRA_MINIZIP_SOURCES ioapi.c iowin32.c mztools.c unzip.c zip.c)
  foreach(file ${VEMBRA_MINIZIP_SOURCES} ${VEMBRA_MINIZIP_HEADERS} debian/copyright)
    if(NOT EXISTS "${VEMBRA_MINIZIP_SOURCE}/${file}")
      message(FATAL_ERROR "minizip's source is needed for this build, and "
                          "'${VEMBRA_MINIZIP_SOURCE}' holds no ${file}: fetch it with "
                          "tools/minizip-source BUILD_DIR and configure with "
                          "-DVEMBRA_MINIZIP_SOURCE=DIR, the directory it prints")
    endif()
  endforeach()
  # The copyright file of Debian's source package names every holder of the code compiled.
  set(VEMBRA_MINIZIP_LICENSE ${VEMBRA_MINIZIP_SOURCE}/debian/copyright)

  # The static library only: with libz.dll.a beside it, a plain "z" would make the
  # program need zlib1.dll.
  find_path(ZLIB_INCLUDE_DIR zlib.h)
  find_library(ZLIB_STATIC_LIBRARY NAMES libz.a)
  set(VEMBRA_ZLIB_LICENSE /usr/share/doc/libz-mingw-w64-dev/copyright CACHE FILEPATH
      "zlib's copyright and licence, for the Windows zip")
  if(NOT ZLIB_INCLUDE_DIR OR NOT ZLIB_STATIC_LIBRARY OR NOT EXISTS "${VEMBRA_ZLIB_LICENSE}")
    message(FATAL_ERROR "zlib for this build not found (zlib.h, libz.a and "
                        "${VEMBRA_ZLIB_LICENSE}): install libz-mingw-w64-dev "
                        "(tools/install-packages windows)")
  endif()
  add_library(vembra_zlib STATIC IMPORTED)
  set_target_properties(vembra_zlib PROPERTIES
    IMPORTED_LOCATION ${ZLIB_STATIC_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ZLIB_INCLUDE_DIR})

  # The headers live in a minizip/ directory of their own, as Debian installs them; they
  # include each other by their bare names, which is found beside the including file.
  set(VEMBRA_MINIZIP_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/minizip-include)
  file(MAKE_DIRECTORY ${VEMBRA_MINIZIP_INCLUDE}/minizip)
  foreach(file ${VEMBRA_MINIZIP_HEADERS})
    configure_file(${VEMBRA_MINIZIP_SOURCE}/${file} ${VEMBRA_MINIZIP_INCLUDE}/minizip/${file}
                   COPYONLY)
  endforeach()

  enable_language(C)
  list(TRANSFORM VEMBRA_MINIZIP_SOURCES PREPEND ${VEMBRA_MINIZIP_SOURCE}/)
  add_library(vembra_minizip STATIC ${VEMBRA_MINIZIP_SOURCES})
  target_include_directories(vembra_minizip SYSTEM PUBLIC ${VEMBRA_MINIZIP_INCLUDE})
  target_link_libraries(vembra_minizip PUBLIC vembra_zlib)
  # The library's code and headers are not held to this project's warnings (-Werror in CI);
  # the code is compiled in the compiler's own dialect of C, as Debian compiles it.
  target_compile_options(vembra_minizip PRIVATE -w)
  add_library(minizip::minizip ALIAS vembra_minizip)
  return()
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
