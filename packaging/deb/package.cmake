# The Debian package: `cpack -G DEB` (or plain `cpack`) in the build directory makes
# vembra_VERSION_ARCH.deb from the install rules, with its dependencies computed by
# dpkg-shlibdeps. Included from the top-level CMakeLists.txt after the install rules.
if(WIN32 OR CMAKE_VERSION VERSION_LESS 3.19)
  # The Debian tree is finished by a pre-build script, which CPack runs from 3.19 on.
  return()
endif()

set(VEMBRA_PACKAGE_MAINTAINER "the vembra developers <vembra@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(VEMBRA_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian package (none if empty)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vembra)
set(CPACK_PACKAGE_VENDOR "the vembra developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "frame the quotes in reply messages of offline mail readers")
# One line of the control file each; an empty line parts paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vembra tidies a reply message of an offline bulletin-board mail reader in"
  "which the reader quoted an earlier message. It rewrites the file in place:"
  "it drops the quoted header block, learns the names and initials of the"
  "quoted message's sender and recipient from it, and draws a frame of"
  "line-drawing characters (code page 437) around each run of quoted lines,"
  "titled with the name of the person quoted."
  ""
  "Nested quotes get frames of their own, a marker such as JD< asks for a"
  "centred frame, and a frame drawn earlier and quoted once more comes back"
  "as it was.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEMBRA_PACKAGE_MAINTAINER}")
if(VEMBRA_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VEMBRA_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# Read by the pre-build script, which runs inside CPack.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-tree.cmake)
set(CPACK_VEMBRA_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_VEMBRA_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_VEMBRA_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_VEMBRA_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_VEMBRA_STRIP "${CMAKE_STRIP}")
set(CPACK_VEMBRA_LIBC_LINKED_IN ${VEMBRA_LIBC_LINKED_IN})

include(CPack)
