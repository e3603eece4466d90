# Renders the manual page as plain text with CR LF line ends, for the Windows zip:
#   cmake -DGROFF=groff -DPAGE=doc/vembra.1 -DOUT=vembra.txt -P render-manual.cmake
# ASCII output (the frames fall back to '+', '-' and '|'), no bold or underline by
# overstriking or escape sequences, and one continuous page rather than pages of 66 lines.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -rcR=1 ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (${status}):\n${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT}.part "${text}")
file(RENAME ${OUT}.part ${OUT})
