#!/usr/bin/env bash
# The whole program under Xvfb, timed by its own output (not a timed test): from the start to the
# search trees on the screen, over a fixture tree of 1,000 JPEGs (ten folders; dates over three
# years, 60 GPS places, one to three keyword tags each, all written by exiftool).
#   cold       a fresh data folder (no PhotoScan.db): the start-up scan reads every photo; the
#              photo files are in the page cache (dropping it needs root)
#   restart    the same data folder again, nothing changed: the scan finds every file unchanged
# "Shown" is the program's line "zendra: search trees shown after N milliseconds" (counted from its start,
# printed when the tree first draws the trees the start-up scan gave; that frame is presented
# next). The script clicks the search tab as soon as the window is up; "zendra: search scan done
# after N milliseconds" says when the scan's trees were ready, shown or not. Each run is also timed from its
# fork to that line, as the tools beside it are:
#   exiftool -fast -r -p printing path, date, position and tags of the same tree (goal: cold at
#   most 0.25x of it), and find -printf '%T@' of the tree (goal: restart at most 1.5x of it).
# The scan thread runs at nice 19, the tools at 0: on a loaded machine the scan waits for every
# other process (at nice 19 exiftool itself took minutes there); compare on an idle one.
# Release build in build-bench (made here when missing). Usage: bash bench/search_startup.sh [RUNS]
# SHOT=<file.png> keeps a picture of the screen after the last cold run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
runs=${1:-5}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target zendra zendra_resources >/dev/null
program="$PWD/build-bench/zendra/zendra"

zendra_pid=
stop_at_exit="zendra_pid"
make_work

# exiftool learns the program's tag item (IFD0 0xcf61).
tagconfig="$work/zendra-tags.config"
cat >"$tagconfig" <<'EOF'
%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => {
    0xcf61 => { Name => 'ZendraTags', Writable => 'string', WriteGroup => 'IFD0' },
});
1;
EOF

# The fixture, made once: ten pictures (one a folder), copied to a hundred photos each, then
# one exiftool process writes every photo's fields.
fixture="$PWD/build-bench/bench-photos/search-tree"
if [ ! -f "$fixture/.complete" ]; then
  rm -rf "$fixture"
  mkdir -p "$fixture"
  args="$work/exif.args"
  : >"$args"
  tags=(family trip beach harbour mountains city snow friends garden party sea dog cat sunset night
        museum market river forest bridge)
  for f in $(seq 0 9); do
    mkdir -p "$fixture/trip$f"
    convert -size 640x480 -seed $((f + 3)) plasma:fractal -quality 85 "$work/base$f.jpg"
  done
  for i in $(seq 0 999); do
    f=$((i % 10))
    file="$fixture/trip$f/IMG_$(printf '%04d' "$i").JPG"
    cp "$work/base$f.jpg" "$file"
    place=$((i % 60))
    lat=$(awk -v p="$place" -v i="$i" 'BEGIN { printf "%.5f", -45 + p * 1.7 + (i % 7) * 0.0004 }')
    lon=$(awk -v p="$place" -v i="$i" 'BEGIN { printf "%.5f", -170 + p * 5.3 + (i % 5) * 0.0004 }')
    latref=N; lonref=E
    case "$lat" in -*) latref=S; lat=${lat#-} ;; esac
    case "$lon" in -*) lonref=W; lon=${lon#-} ;; esac
    t="${tags[$((i % 20))]}"
    [ $((i % 3)) -eq 0 ] && t="$t ${tags[$(((i * 7 + 3) % 20))]}"
    [ $((i % 5)) -eq 0 ] && t="$t ${tags[$(((i * 13 + 1) % 20))]}"
    printf '%s\n' -q -overwrite_original -Make=Zcam -Model=Z1 \
      "-DateTimeOriginal=$((2021 + i % 3)):$(printf '%02d' $((1 + i % 12))):$(printf '%02d' $((1 + i % 28))) 10:$(printf '%02d' $((i % 60))):00" \
      "-GPSLatitude=$lat" "-GPSLatitudeRef=$latref" "-GPSLongitude=$lon" "-GPSLongitudeRef=$lonref" \
      "-ZendraTags=$t" "$file" -execute >>"$args"
  done
  exiftool -config "$tagconfig" -@ "$args" >/dev/null
  touch "$fixture/.complete"
fi

# A display of our own.
start_xvfb
# The figures come from the program's debug lines (ZENDRA_DEBUG).
export ZENDRA_CHOOSER=builtin ZENDRA_DEBUG=1

put_u16() { printf "\\x$(printf '%02x' $(($1 & 255)))\\x$(printf '%02x' $(($1 >> 8 & 255)))"; }
# The settings file as the program writes it: no favourites, the start folder, the scan folders.
write_config() { # home folder
  local out="$1/data/Zendra/config.dat" s="$fixture/" c
  mkdir -p "$1/data/Zendra"
  {
    printf '\x01'
    put_u16 0
    put_u16 "${#s}"
    for ((c = 0; c < ${#s}; c++)); do put_u16 "$(printf '%d' "'${s:c:1}")"; done
    put_u16 1
    for ((c = 0; c < ${#s}; c++)); do put_u16 "$(printf '%d' "'${s:c:1}")"; done
    head -c $((2048 - 2 * ${#s})) /dev/zero
  } >"$out"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now_ns() { date +%s%N; }
wait_for() { # file pattern seconds
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do
    grep -q "$2" "$1" && return 0
    sleep 0.005
  done
  return 1
}

# One start: writes "presented_ms program_ms scan_ms fork_ms click_ms" to $1/result (fork_ms: from the
# fork to the shown line; click_ms: the click's own time).
run_once() { # home folder
  local home=$1 out="$1/out" t0 t1 id
  mkdir -p "$home/tmp"
  t0=$(now_ns)
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" TMPDIR="$home/tmp" \
    "$program" --backend=sdl >"$out" 2>/dev/null &
  zendra_pid=$!
  wait_for "$out" "zendra: presented" 60 || { echo "no window" >&2; return 1; }
  # The left pane's search tab (the window opens at 980 x 610), in one xdotool process: three
  # took a quarter of a second on a loaded machine, all of it counted in the restart.
  tc=$(now_ns)
  xdotool search --onlyvisible --name '^Zendra$' mousemove --window %1 124 565 click 1
  tc=$((($(now_ns) - tc) / 1000000))
  wait_for "$out" "zendra: search trees shown" 120 || { echo "no search trees" >&2; cat "$out" >&2; return 1; }
  t1=$(now_ns)
  sleep 0.3
  [ -n "${SHOT:-}" ] && import -window root "$SHOT" 2>/dev/null || true
  kill "$zendra_pid" 2>/dev/null || true
  wait "$zendra_pid" 2>/dev/null || true
  zendra_pid=
  echo "$(grep -m1 'presented' "$out" | sed 's/.* in \([0-9]*\) ms/\1/')" \
       "$(grep -m1 'search trees shown' "$out" | sed 's/.* after \([0-9]*\) milliseconds/\1/')" \
       "$(grep -m1 'search scan done' "$out" | sed 's/.* after \([0-9]*\) milliseconds/\1/')" \
       $(((t1 - t0) / 1000000)) "$tc" >"$home/result"
}

cold=() coldscan=() coldfork=() coldframe=() warm=() warmscan=() warmfork=() warmframe=() exif=() found=()
warmclick=() warmbefore=()
for i in $(seq "$runs"); do
  home="$work/home$i"
  write_config "$home"
  shot=${SHOT:-}
  SHOT=$shot run_once "$home"
  read -r p a b c _ <"$home/result"
  coldframe+=("$p") cold+=("$a") coldscan+=("$b") coldfork+=("$c")
  SHOT= run_once "$home"
  read -r p a b c k <"$home/result"
  warmframe+=("$p") warm+=("$a") warmscan+=("$b") warmfork+=("$c") warmclick+=("$k") warmbefore+=($((c - a)))
  t0=$(now_ns)
  exiftool -config "$tagconfig" -q -fast -r -p '$Directory/$FileName $DateTimeOriginal $GPSLatitude $GPSLongitude $ZendraTags' \
    "$fixture" >/dev/null
  t1=$(now_ns)
  exif+=($(((t1 - t0) / 1000000)))
  t0=$(now_ns)
  find "$fixture" -printf '%T@\n' >/dev/null
  t1=$(now_ns)
  found+=($(((t1 - t0) / 1000000)))
done

m() { printf '%s\n' "$@" | median; }
echo "load: $(uptime)"
echo "first frame (ms, program's figure): cold $(m "${coldframe[@]}")  [${coldframe[*]}], restart $(m "${warmframe[@]}")  [${warmframe[*]}]"
echo "cold start to the search trees shown (ms, program's figure), median of $runs: $(m "${cold[@]}")  [${cold[*]}]"
echo "  its scan done (ms): $(m "${coldscan[@]}")  [${coldscan[*]}]; from the fork (ms): $(m "${coldfork[@]}")  [${coldfork[*]}]"
echo "unchanged restart to the search trees shown (ms, program's figure): $(m "${warm[@]}")  [${warm[*]}]"
echo "  its scan done (ms): $(m "${warmscan[@]}")  [${warmscan[*]}]; from the fork (ms): $(m "${warmfork[@]}")  [${warmfork[*]}]"
echo "  of the restart from the fork: before the program's clock (exec, libraries, statics; and this"
echo "  script's wait for the line) $(m "${warmbefore[@]}")  [${warmbefore[*]}]; the click $(m "${warmclick[@]}")  [${warmclick[*]}]"
echo "exiftool -fast -r -p of path, date, position, tags (ms): $(m "${exif[@]}")  [${exif[*]}]"
echo "find -printf '%T@' (ms): $(m "${found[@]}")  [${found[*]}]"
awk -v c="$(m "${coldfork[@]}")" -v e="$(m "${exif[@]}")" -v w="$(m "${warmfork[@]}")" -v f="$(m "${found[@]}")" \
  'BEGIN { printf "cold from the fork / exiftool: %.3fx (goal 0.25x); restart from the fork / find: %.2fx (goal 1.5x)\n", c / e, w / f }'
