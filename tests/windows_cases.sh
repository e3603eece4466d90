#!/usr/bin/env bash
# Cross-builds vembra.exe with mingw-w64 and runs the end-to-end cases against it under
# Wine, in a throwaway Wine prefix that is made quietly, without a display.
#
# Usage: tests/windows_cases.sh [BUILD_DIR]      (default build-win)
# Needs the Debian packages g++-mingw-w64-x86-64-win32 (or -posix), wine, wine64, cmake,
# make and python3 (tools/install-packages windows).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build "$build" -j 4

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vembra-wine.XXXXXX")
export WINEPREFIX
# No debug chatter on standard error, no offer to install the .NET and HTML runtimes, and
# no menu entries written into the home directory.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The server stays up between the cases, and the prefix's services are started here: a
# service started by a case's first run would keep that case's output pipes open.
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1

python3 tests/run_cases.py --platform windows "$build/vembra.exe" tests/cases
