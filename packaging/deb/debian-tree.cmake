# Run by CPack in its staging tree, after the install rules and before the package is
# made: a Debian package holds its manual page and changelog compressed with gzip -9n
# (no name or time stamp in the header, so the same text gives the same bytes), and a
# copyright file beside the changelog; its program carries no compiler notes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(program "${root}/${CPACK_VEMBRA_BINDIR}/vembra")
set(docdir "${root}/${CPACK_VEMBRA_DOCDIR}")
set(man1 "${root}/${CPACK_VEMBRA_MANDIR}/man1")

# A Debian package takes the C library shared, so that the system's security updates of it
# reach the program; the build links it in unless told otherwise.
if(CPACK_VEMBRA_LIBC_LINKED_IN)
  message(FATAL_ERROR "this build links the C library into vembra; a Debian package takes it "
                      "shared: configure the package's build with -DVEMBRA_STATIC_LIBC=OFF")
endif()

# The package's version comes from project(); its changelog must have an entry for it.
file(STRINGS "${CPACK_VEMBRA_DEBIAN_DIR}/changelog" top LIMIT_COUNT 1)
string(REGEX MATCH "^vembra \\(([^)]*)\\)" _ "${top}")
set(version "${CPACK_PACKAGE_VERSION}")
if(CPACK_DEBIAN_PACKAGE_RELEASE)
  string(APPEND version "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "packaging/deb/changelog begins with version '${CMAKE_MATCH_1}', "
                      "but the package is version ${version}: add an entry for it")
endif()

find_program(GZIP gzip REQUIRED)
file(COPY "${CPACK_VEMBRA_DEBIAN_DIR}/copyright" "${CPACK_VEMBRA_DEBIAN_DIR}/changelog"
     DESTINATION "${docdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# gzip in place keeps each file's permission bits.
foreach(file "${man1}/vembra.1" "${docdir}/changelog")
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endforeach()

# CPack has stripped the program already; the notes of the tools that built it are of no
# use either (this is what Debian's own packaging tools strip).
if(CPACK_VEMBRA_STRIP)
  execute_process(COMMAND "${CPACK_VEMBRA_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed: ${status}")
  endif()
endif()
