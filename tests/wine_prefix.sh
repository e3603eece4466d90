# Sourced by the scripts that run vembra.exe under Wine: a throwaway Wine prefix, made
# quietly and without a display, and removed on exit by wine_prefix_remove (the EXIT
# trap set here; a script that sets its own trap calls it from there).
wine_prefix_remove() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vembra-wine.XXXXXX")
export WINEPREFIX
trap wine_prefix_remove EXIT
# No debug chatter on standard error, no offer to install the .NET and HTML runtimes, and
# no menu entries written into the home directory.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# The server stays up between the runs, and the prefix's services are started here: a
# service started by the first run of vembra.exe would keep that run's output pipes open.
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1

# wine_ready EXE: runs EXE --version until it answers, three tries at most. Once, in CI,
# the first run of vembra.exe in a new prefix ended with status 1 and printed nothing,
# while every later run passed: the cases then began with a failure that was Wine's. A
# try that fails is shown on standard error, so that a second sighting says more.
wine_ready() {
  local try out err status
  err=$(mktemp "${TMPDIR:-/tmp}/vembra-wine-ready.XXXXXX")
  for try in 1 2 3; do
    status=0
    out=$(wine "$1" --version </dev/null 2>"$err") || status=$?
    if ((status == 0)) && [[ $out == vembra\ * ]]; then
      rm -f "$err"
      return 0
    fi
    echo "wine_ready: try $try of $1 --version: status $status, stdout '${out:0:200}'," \
      "stderr '$(head -c 400 "$err")'" >&2
    sleep 1
  done
  rm -f "$err"
  echo "wine_ready: $1 does not start under Wine" >&2
  return 1
}
