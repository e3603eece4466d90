# Cross-builds vembra.exe for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-win32
# or -posix; either works, the program has no threads):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win
#
# The end-to-end cases run against build-win/vembra.exe under Wine:
#   python3 tests/run_cases.py --platform windows build-win/vembra.exe tests/cases
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEMBRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEMBRA_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VEMBRA_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${VEMBRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEMBRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained: the C++ runtime, libgcc and (with the posix variant) winpthread are
# linked in, so vembra.exe runs without any DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The unit tests need a GoogleTest built for the target; the Windows build is tested
# end to end by the case runner instead.
set(VEMBRA_TESTS OFF CACHE BOOL "Build the tests")
