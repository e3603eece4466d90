#!/usr/bin/env bash
# Cross-builds vembra.exe with mingw-w64 and runs the end-to-end cases against it under
# Wine, in a throwaway Wine prefix that is made quietly, without a display.
#
# Usage: tests/windows_cases.sh [BUILD_DIR]      (default build-win)
# Needs the Debian packages g++-mingw-w64-x86-64-win32 (or -posix), wine, wine64, cmake,
# make, python3, libz-mingw-w64-dev and dpkg-dev, and deb-src entries for the sources of
# the Unicode library and the ZIP library, which tools/utf8proc-source and
# tools/minizip-source fetch into BUILD_DIR/utf8proc and BUILD_DIR/minizip the first time
# (tools/install-packages windows). Run as root, tests/windows_work_file.py adds the user
# vembra-wine with useradd for its runs (where there is none) and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

utf8proc=$(tools/utf8proc-source "$build")
minizip=$(tools/minizip-source "$build")
cmake --preset windows -B "$build" \
  -DVEMBRA_UTF8PROC_SOURCE="$utf8proc" -DVEMBRA_MINIZIP_SOURCE="$minizip"
cmake --build "$build" -j 4

source tests/wine_prefix.sh

# The libraries are linked in and work on Windows too: the Unicode library answers from
# its tables; the ZIP library and zlib write an archive, read it back and find a damaged
# member, with no DLL of theirs (zlib1.dll) needed.
wine "$build/utf8proc_check.exe"
wine "$build/minizip_check.exe"
imports=$(x86_64-w64-mingw32-objdump -p "$build/minizip_check.exe" |
  sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
if [[ $imports != "kernel32.dll msvcrt.dll " ]]; then
  echo "minizip_check.exe imports the DLLs $imports" >&2
  exit 1
fi

python3 tests/run_cases.py --platform windows "$build/vembra.exe" tests/cases

# The work file is held for one run: runs at once in one directory each rewrite their own
# message, and a run waits while another program holds REPLY.tmp (10 seconds at most).
python3 tests/concurrency_test.py --emulator wine "$build/vembra.exe"
python3 tests/windows_second_run.py "$build/vembra.exe"
# A write that fails once the output is big, where a second thread writes it: the work
# file or standard output past a file size limit, a pipe closed by its reader, a full device.
python3 tests/windows_write_errors.py "$build/vembra.exe"
# Work files planted or left behind (a symbolic link that leads nowhere or to another file,
# a read-only leftover, another user's file), as a user who is not root: as root, Wine's
# server would open a read-only file for writing all the same.
python3 tests/windows_work_file.py "$build/vembra.exe"
