#!/usr/bin/env bash
# The Windows download: makes the zip with cpack in the Windows build directory, checks
# what it holds, unpacks it and runs the unpacked vembra.exe under Wine on the sample
# reply, in place and as a filter, and the editor wrapper vembra-edit.cmd, in a throwaway
# Wine prefix.
#
# Usage: tests/windows_zip.sh [BUILD_DIR]      (default build-win, as tests/windows_cases.sh
# builds it). Needs wine, wine64, cmake, python3 and mingw-w64's objdump, and groff
# (Debian: groff-base) when the build directory was configured, for the manual's text.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
fail() {
  echo "zip check: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
zip=$build/vembra-$version-win64.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP)
[[ -f $zip ]] || fail "cpack made no $zip"

python3 -m zipfile -l "$zip"
expected="LICENSE-minizip.txt LICENSE-utf8proc.md LICENSE-zlib.txt README.md reply.msg"
expected+=" vembra-edit.cmd vembra.exe vembra.txt"
[[ -f LICENSE ]] && expected="LICENSE $expected"
listing=$(python3 -c 'import sys, zipfile
print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
[[ $listing == "$expected" ]] || fail "the zip holds '$listing', not '$expected'"

source tests/wine_prefix.sh
scratch=$(mktemp -d)
trap 'wine_prefix_remove; rm -rf "$scratch"' EXIT
unpacked=$scratch/unpacked
python3 -m zipfile -e "$zip" "$unpacked"
cmp README.md "$unpacked/README.md" || fail "README.md differs from the source tree's"
cmp examples/reply.msg "$unpacked/reply.msg" || fail "reply.msg differs from examples/reply.msg"
cmp examples/vembra-edit.cmd "$unpacked/vembra-edit.cmd" || fail "vembra-edit.cmd differs from examples/"
[[ ! -f LICENSE ]] || cmp LICENSE "$unpacked/LICENSE" || fail "LICENSE differs"
utf8proc=$(sed -n 's/^VEMBRA_UTF8PROC_SOURCE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $utf8proc ]] || fail "no VEMBRA_UTF8PROC_SOURCE in $build/CMakeCache.txt"
cmp "$utf8proc/LICENSE.md" "$unpacked/LICENSE-utf8proc.md" ||
  fail "LICENSE-utf8proc.md differs from the LICENSE.md of utf8proc's source"
minizip=$(sed -n 's/^VEMBRA_MINIZIP_SOURCE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $minizip ]] || fail "no VEMBRA_MINIZIP_SOURCE in $build/CMakeCache.txt"
cmp "$minizip/debian/copyright" "$unpacked/LICENSE-minizip.txt" ||
  fail "LICENSE-minizip.txt differs from the debian/copyright of minizip's source"
zlib=$(sed -n 's/^VEMBRA_ZLIB_LICENSE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $zlib ]] || fail "no VEMBRA_ZLIB_LICENSE in $build/CMakeCache.txt"
cmp "$zlib" "$unpacked/LICENSE-zlib.txt" || fail "LICENSE-zlib.txt differs from $zlib"
# Each names its library's licence.
grep -q '^License: zlib' "$unpacked/LICENSE-minizip.txt" || fail "LICENSE-minizip.txt holds no licence"
grep -q '^License: Zlib' "$unpacked/LICENSE-zlib.txt" || fail "LICENSE-zlib.txt holds no licence"
# The manual as text: every line ends with CR LF, and its footer names the version.
python3 - "$unpacked/vembra.txt" "$version" << 'PY' || fail "vembra.txt is not the manual as CR LF text"
import sys
text = open(sys.argv[1], "rb").read()
lines = text.split(b"\r\n")
assert text.endswith(b"\r\n") and b"\n" not in b"".join(lines), "a line end that is not CR LF"
assert lines[0].startswith(b"VEMBRA(1)"), "no header line"
assert any(l.startswith(b"NAME") for l in lines), "no NAME section"
assert any(l.startswith(b"vembra " + sys.argv[2].encode() + b" ") for l in lines), "no version"
assert all(b < 128 and b not in (8, 27) or b in (13, 10) for b in text), "not plain ASCII text"
PY

exe=$unpacked/vembra.exe
# Self-contained: the libraries linked in (the C++ runtime, utf8proc, minizip and zlib),
# so that vembra.exe needs no DLL but those that every Windows has (advapi32 for the owner
# of a work file).
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
[[ $imports == "advapi32.dll kernel32.dll msvcrt.dll " ]] ||
  fail "vembra.exe imports the DLLs $imports"
work=$scratch/work
mkdir "$work"
cp "$unpacked/reply.msg" "$work/"
out=$(cd "$work" && wine "$exe" reply.msg)
[[ $out == " rep_vembra successful " ]] || fail "the unpacked vembra.exe printed '$out'"
[[ ! -e $work/REPLY.tmp ]] || fail "the work file was left behind"
LC_ALL=C grep -q "$(printf '\xda\xc4John Doe')" "$work/reply.msg" || fail "no frame titled John Doe"
(cd "$work" && wine "$exe" - < "$unpacked/reply.msg" > filtered.msg) || fail "filter mode failed"
cmp "$work/reply.msg" "$work/filtered.msg" || fail "filter mode wrote other bytes than the rewrite"

# The editor wrapper, as a mail reader calls it (through cmd /c): vembra.exe beside it with
# the options, then EDITOR (a stand-in that keeps its arguments and the file it was given)
# on the file, whose name holds a blank, '&', '!' and '^'; without EDITOR, notepad (here a
# stand-in in the current directory, where cmd looks first).
wrapper=$(winepath -w "$unpacked/vembra-edit.cmd")
name='my reply & co!^.msg'
cp "$unpacked/reply.msg" "$work/$name"
cp "$unpacked/reply.msg" "$work/expected.msg"
(cd "$work" && wine "$exe" -a -f expected.msg > /dev/null) || fail "vembra.exe -a -f failed"
printf '@echo off\r\necho %%*> editor.args\r\ncopy /y %%2 editor.saw > nul\r\n' > "$work/editor.cmd"
(cd "$work" && EDITOR="editor.cmd -x" wine cmd /c "$wrapper" -a -f "$name") ||
  fail "vembra-edit.cmd failed"
[[ $(tr -d '\r' < "$work/editor.args") == "-x \"$name\"" ]] ||
  fail "vembra-edit.cmd gave the editor '$(cat "$work/editor.args")'"
cmp "$work/expected.msg" "$work/editor.saw" || fail "the editor saw other bytes than vembra -a -f writes"
cmp "$work/expected.msg" "$work/$name" || fail "vembra-edit.cmd left other bytes than vembra -a -f"
printf '@echo off\r\necho %%*> notepad.args\r\n' > "$work/notepad.cmd"
(cd "$work" && unset EDITOR && wine cmd /c "$wrapper" "$name") || fail "vembra-edit.cmd without EDITOR failed"
[[ $(tr -d '\r' < "$work/notepad.args") == "\"$name\"" ]] || fail "without EDITOR, notepad was not run"
status=0
(cd "$work" && wine cmd /c "$wrapper" 2> usage.txt) || status=$?
((status == 2)) && grep -q 'usage: vembra-edit.cmd' "$work/usage.txt" ||
  fail "vembra-edit.cmd without a file: status $status, '$(cat "$work/usage.txt")'"

said=$(wine "$exe" --version | head -n 1 | tr -d '\r')
[[ $said == "vembra $version" ]] || fail "vembra.exe --version says '$said'"
iconv -f CP437 -t UTF-8 "$work/reply.msg" | tr -d '\r'
echo "zip check: $zip passed"
