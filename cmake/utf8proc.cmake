# utf8proc, the Unicode library that -u takes character widths, case and categories from.
# Defines the target utf8proc::utf8proc. The static library is preferred, so that vembra
# needs nothing at run time that it did not need before.
#
# Native build: Debian's libutf8proc-dev (tools/install-packages build installs it).
if(TARGET utf8proc::utf8proc)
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
