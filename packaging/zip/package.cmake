# The Windows download: `cpack -G ZIP` in the Windows build directory makes
# vembra-VERSION-win64.zip, holding vembra.exe, README.md, LICENSE (when the source tree
# has one), the licences of the libraries linked into vembra.exe (LICENSE-utf8proc.md, the
# Unicode library's LICENSE.md; LICENSE-minizip.txt and LICENSE-zlib.txt, the copyright
# files of Debian's minizip source and of libz-mingw-w64-dev), the sample reply, the editor wrapper vembra-edit.cmd and the manual page
# as plain text with CR LF line ends (vembra.txt, rendered by groff at build time).
# Included from the top-level CMakeLists.txt after the install rules.
#
# The zip's files are installed as a component of their own, left out of a plain
# `cmake --install`, so that the other install rules keep their Unix layout.
if(NOT WIN32)
  return()
endif()

find_program(VEMBRA_GROFF groff)
set(VEMBRA_MANUAL_TEXT ${CMAKE_CURRENT_BINARY_DIR}/vembra.txt)
if(VEMBRA_GROFF)
  add_custom_command(
    OUTPUT ${VEMBRA_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VEMBRA_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/doc/vembra.1
            -DOUT=${VEMBRA_MANUAL_TEXT} -P ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/vembra.1 ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
    COMMENT "Rendering the manual page as text for the Windows zip"
    VERBATIM)
  add_custom_target(vembra_manual_text ALL DEPENDS ${VEMBRA_MANUAL_TEXT})
  install(FILES ${VEMBRA_MANUAL_TEXT} DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
else()
  # The executable still builds; only the zip, which must hold the manual, cannot be made.
  message(STATUS "groff not found: the Windows zip cannot be made (Debian package groff-base)")
  install(CODE "message(FATAL_ERROR \"the zip needs the manual as text: install groff and configure again\")"
          COMPONENT zip EXCLUDE_FROM_ALL)
endif()

install(TARGETS vembra RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/reply.msg
              ${PROJECT_SOURCE_DIR}/examples/vembra-edit.cmd
        DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
endif()
# Their copyright and permission notices go with every copy of the libraries' code.
install(FILES ${VEMBRA_UTF8PROC_SOURCE}/LICENSE.md RENAME LICENSE-utf8proc.md
        DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
install(FILES ${VEMBRA_MINIZIP_LICENSE} RENAME LICENSE-minizip.txt
        DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
install(FILES ${VEMBRA_ZLIB_LICENSE} RENAME LICENSE-zlib.txt
        DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VEMBRA_WINDOWS win64)
else()
  set(VEMBRA_WINDOWS win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vembra)
set(CPACK_PACKAGE_VENDOR "the vembra developers")
set(CPACK_PACKAGE_FILE_NAME vembra-${PROJECT_VERSION}-${VEMBRA_WINDOWS})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zip)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
include(CPack)
