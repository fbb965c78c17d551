#!/usr/bin/env bash
# One whole start of the program opening a photo into an editor tab (`zendra o PHOTO`: the
# screen-size picture first, then the full decode into the document and its open step), ended as
# soon as the tab holds the whole document (the program's own "zendra: photo opened in N ms"), so
# that the process can be timed from outside: `/usr/bin/time -v`, or two photos in turn (a photo
# with a profile against the same bytes without it). The run is killed at that line: what it
# would do after (the wizard, the close) is not part of opening. Prints the program's figures
# ("presented", "photo shown", "photo opened"); exits 1 when the line never comes.
# Needs DISPLAY (an X server of the caller's, e.g. `Xvfb :71 -screen 0 1920x1080x24`, so that
# the server's start is not timed). A fresh home each run; the font cache is kept
# (OPEN_TAB_CACHE, by default zendra-open-tab-cache in TMPDIR).
# Usage: bash bench/open_tab.sh PROGRAM PHOTO [SECONDS]   (SECONDS: how long to wait, 60)
set -euo pipefail
program=$(realpath "$1")
photo=$(realpath "$2")
limit=${3:-60}
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config/zendra" "$work/data" "$work/tmp" "$work/home"
cache=${OPEN_TAB_CACHE:-${TMPDIR:-/tmp}/zendra-open-tab-cache}
mkdir -p "$cache"
# The wizard would open over the photo, the usage question over the window.
printf '; Zendra settings 1\n\n["Software\\\\Velmora\\\\Zendra\\\\Editor"]\n"AutoWizard"=dword:00000000\n\n["Software\\\\Velmora\\\\Zendra\\\\Program"]\n"UsageEvents"=dword:00000002\n' \
  > "$work/config/zendra/settings.txt"
mkfifo "$work/out"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" HOME="$work/home" \
  XDG_CACHE_HOME="$cache" ZENDRA_CHOOSER=builtin ZENDRA_DEBUG=1 \
  "$program" --backend=sdl o "$photo" > "$work/out" 2>&1 &
pid=$!
opened=1
while IFS= read -r -t "$limit" line; do
  case "$line" in
    "zendra: presented"* | "zendra: photo shown"*) echo "$line" ;;
    "zendra: photo opened"*)
      echo "$line"
      opened=0
      break
      ;;
  esac
done < "$work/out"
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
exit "$opened"
