#!/bin/sh
# Ends the Wine sessions of the unit tests' prefixes in a build folder: wine-end.sh BUILD_DIR.
# Their servers keep folders in /tmp, which go with them, so that the tests leave nothing there.
set -eu
for prefix in "$1"/wineprefix*; do
  [ -f "$prefix/system.reg" ] || continue
  WINEPREFIX=$prefix wineserver --kill 2>/dev/null || true
  # A server's folder is named after its prefix's device and inode, in a folder of Wine's own:
  # /tmp/.wine-UID, or /tmp/wine-XXXXXX as Debian's Wine makes it.
  server=$(stat -c '%d %i' "$prefix" | { read -r dev ino && printf 'server-%x-%x' "$dev" "$ino"; })
  for folder in /tmp/.wine-"$(id -u)" /tmp/wine-*; do
    if [ -d "$folder/$server" ] && [ -O "$folder" ]; then
      rm -rf "${folder:?}/$server"
      rmdir "$folder" 2>/dev/null || true
    fi
  done
done
