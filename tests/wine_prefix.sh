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
