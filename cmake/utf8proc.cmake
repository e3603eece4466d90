# utf8proc, the Unicode library that -u takes character widths, case and categories from.
# Defines the target utf8proc::utf8proc. The static library is preferred, so that vembra
# needs nothing at run time that it did not need before.
#
# Native build: Debian's libutf8proc-dev (tools/install-packages build installs it).
# Windows build (and any cross-build, where the host's library is of no use): a static
# library compiled here from the library's source, which tools/utf8proc-source fetches
# from Debian's source package; the directory it prints is VEMBRA_UTF8PROC_SOURCE.
if(TARGET utf8proc::utf8proc)
  return()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(VEMBRA_UTF8PROC_SOURCE "" CACHE PATH
      "utf8proc's source directory, as tools/utf8proc-source DIR prints it")
  foreach(file utf8proc.c utf8proc.h utf8proc_data.c LICENSE.md)
    if(NOT EXISTS "${VEMBRA_UTF8PROC_SOURCE}/${file}")
      message(FATAL_ERROR "utf8proc's source is needed for this build, and "
                          "'${VEMBRA_UTF8PROC_SOURCE}' holds no ${file}: fetch it with "
                          "tools/utf8proc-source BUILD_DIR and configure with "
                          "-DVEMBRA_UTF8PROC_SOURCE=DIR, the directory it prints")
    endif()
  endforeach()
  enable_language(C)
  # utf8proc_data.c, the Unicode tables, is included by utf8proc.c.
  add_library(vembra_utf8proc STATIC ${VEMBRA_UTF8PROC_SOURCE}/utf8proc.c)
  # Without UTF8PROC_STATIC the header declares the functions as imported from a DLL.
  target_compile_definitions(vembra_utf8proc PUBLIC UTF8PROC_STATIC)
  # The library's code and header are not held to this project's warnings (-Werror in CI).
  target_include_directories(vembra_utf8proc SYSTEM PUBLIC ${VEMBRA_UTF8PROC_SOURCE})
  target_compile_options(vembra_utf8proc PRIVATE -w)
  set_target_properties(vembra_utf8proc PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  add_library(utf8proc::utf8proc ALIAS vembra_utf8proc)
  return()
endif()

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h)
find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc)
if(NOT UTF8PROC_INCLUDE_DIR OR NOT UTF8PROC_LIBRARY)
  message(FATAL_ERROR "utf8proc not found: install libutf8proc-dev "
                      "(tools/install-packages build)")
endif()
add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
set_target_properties(utf8proc::utf8proc PROPERTIES
  IMPORTED_LOCATION ${UTF8PROC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${UTF8PROC_INCLUDE_DIR})
if(UTF8PROC_LIBRARY MATCHES "\\.a$")
  set_property(TARGET utf8proc::utf8proc APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
endif()
