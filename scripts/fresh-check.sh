#!/usr/bin/env bash
# Tries Zendra as a new user would, on a minimal Debian 12 (debootstrap --variant=minbase) made in
# a folder of its own under /var/tmp and removed again at the end:
#   1. in the build system, a clone of this checkout's HEAD: the README's run command
#      (`bash scripts/run.sh --backend=headless`: there is no display, so one frame offscreen),
#      with --tests also the README's test command;
#   2. the packages made by scripts/package.sh, looked at as a Debian developer would:
#      lintian --pedantic -I, desktop-file-validate, appstreamcli validate --pedantic;
#   3. in a second, untouched copy of the minimal system, as a new user account: both packages
#      installed with apt, `zendra --help`, `zendra --backend=headless`, a window under Xvfb that
#      takes a second file from a second start and is closed with its close button, a crash
#      address symbolised by gdb once the debug package is there, then both packages purged and
#      what came with them autoremoved (--purge), and every file listed that is left in HOME,
#      /tmp, /var, /etc, /usr or /opt, was not there before zendra came (the list is taken after
#      the check's own tools and their recommends) and is no installed package's (the user's own
#      settings and data in HOME are expected to stay).
# Usage (as root): scripts/fresh-check.sh [--keep] [--tests] [--packages=FOLDER]
#   --keep leaves the systems for a look inside; --tests runs the test command too (long);
#   --packages leaves out step 1 and the package build and checks the zendra and zendra-dbgsym
#   packages in FOLDER (made by scripts/package.sh) from step 2 on.
# Not part of CI: it downloads two minimal systems and builds everything cold, which takes long.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
keep=0
packages=
tests=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    --tests) tests=1 ;;
    --packages=?*) packages=$(realpath "${arg#--packages=}") ;;
    *) echo "usage: scripts/fresh-check.sh [--keep] [--tests] [--packages=FOLDER]" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: run as root (debootstrap and chroot need it)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The same Debian mirror this machine's apt uses.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 ~ /\/debian$/ { print $2; exit }' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
  echo "fresh-check: no Debian mirror found in this machine's apt sources" >&2
  exit 2
fi

work=$(mktemp -d /var/tmp/zendra-fresh.XXXXXX)
root=$work/root
clean=$work/clean
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${mounts[i]}" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then
    echo "fresh-check: kept $work"
  else
    # Only after every mount is gone, and never across into another file system.
    if ! grep -q " $work" /proc/self/mounts; then
      rm -rf --one-file-system "$work"
    else
      echo "fresh-check: $work still has mounts; left in place" >&2
    fi
  fi
}
trap cleanup EXIT
mnt() { mount "$@"; mounts+=("${@: -1}"); }
# The kernel's file systems and a private /dev/pts and /dev/shm inside a system.
enter() {
  local sys=$1
  cp /etc/resolv.conf "$sys/etc/resolv.conf"
  mnt -t proc proc "$sys/proc"
  mnt -t sysfs sysfs "$sys/sys"
  mnt --bind /dev "$sys/dev"
  # Nothing mounted below it may reach the host's /dev.
  mount --make-rslave "$sys/dev"
  mnt -t devpts -o newinstance,ptmxmode=0666 devpts "$sys/dev/pts"
  mnt -t tmpfs tmpfs "$sys/dev/shm"
}
# Runs a command in a system with a clean environment, as root. FRESH_CPUS (default 0-3) keeps
# the builds to a few processors of a machine others share: nproc inside sees only those.
in_system() {
  local sys=$1
  shift
  env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive taskset -c "${FRESH_CPUS:-0-3}" chroot "$sys" "$@"
}

results=()
fails=0
result() { # step, seconds, outcome
  results+=("$(printf '| %-44s | %6s s | %s |' "$1" "$2" "$3")")
  case "$3" in PASSED*) ;; *) fails=$((fails + 1)) ;; esac
}

start=$(date +%s)
echo "fresh-check: debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }
rm -f "$root"/var/cache/apt/archives/*.deb
# The untouched system the packages are installed in later.
cp -a "$root" "$clean"
result "debootstrap (minbase)" $(($(date +%s) - start)) "PASSED"

enter "$root"
if [ -z "$packages" ]; then
  git clone -q --no-hardlinks "$repo" "$root/root/zendra"
  git -C "$root/root/zendra" checkout -q "$(git -C "$repo" rev-parse HEAD)"

  # 1. The README's run command; without a display it draws one frame offscreen and ends.
  echo "fresh-check: the README's run command (bash scripts/run.sh --backend=headless)"
  t0=$(date +%s)
  set +e
  # ZENDRA_DEBUG: the program says "zendra: presented" only then.
  in_system "$root" bash -c 'cd /root/zendra && ZENDRA_DEBUG=1 bash scripts/run.sh --backend=headless' >"$work/run.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -eq 0 ] && grep -q "zendra: presented" "$work/run.log"; then
    result "run command (build + one frame)" $(($(date +%s) - t0)) "PASSED: $(grep -m1 'zendra: presented' "$work/run.log")"
  else
    result "run command (build + one frame)" $(($(date +%s) - t0)) "FAILED (exit $rc)"
    tail -30 "$work/run.log"
  fi

  if [ "$tests" = 1 ]; then
    echo "fresh-check: the README's test command (bash scripts/test.sh)"
    t0=$(date +%s)
    set +e
    in_system "$root" bash -c 'cd /root/zendra && bash scripts/test.sh' >"$work/test.log" 2>&1
    rc=$?
    set -e
    summary=$(grep -E "tests passed|tests failed" "$work/test.log" | tail -1)
    if [ "$rc" -eq 0 ]; then
      result "test command" $(($(date +%s) - t0)) "PASSED: $summary"
    else
      result "test command" $(($(date +%s) - t0)) "FAILED (exit $rc): $summary"
      grep -E "\*\*\*Failed|Failed  " "$work/test.log" | tail -25 || true
    fi
  fi

  # 2. The packages, and what a Debian developer runs on them.
  echo "fresh-check: making the packages (bash scripts/package.sh)"
  t0=$(date +%s)
  if ! in_system "$root" bash -c 'cd /root/zendra && bash scripts/package.sh' >"$work/package.log" 2>&1; then
    result "package build" $(($(date +%s) - t0)) "FAILED"
    tail -30 "$work/package.log"
    printf '%s\n' "${results[@]}"
    exit 1
  fi
  deb=$(ls "$root"/root/zendra/build-release/zendra_*.deb | head -1)
  dbgsym=$(ls "$root"/root/zendra/build-release/zendra-dbgsym_*.deb | head -1)
  result "package build" $(($(date +%s) - t0)) "PASSED: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, $(basename "$dbgsym") $(du -k "$dbgsym" | cut -f1) KiB"
  echo "fresh-check: Depends: $(dpkg-deb -f "$deb" Depends)"
  echo "fresh-check: Recommends: $(dpkg-deb -f "$deb" Recommends)"
else
  # Packages made before (by scripts/package.sh of the same checkout): the cold builds are left out.
  deb=$(ls "$packages"/zendra_*.deb | head -1)
  dbgsym=$(ls "$packages"/zendra-dbgsym_*.deb | head -1)
  echo "fresh-check: the run command and the package build left out (--packages); checking $deb and $dbgsym"
fi

t0=$(date +%s)
in_system "$root" bash -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends lintian desktop-file-utils appstream' \
  >"$work/tools.log" 2>&1 || { tail -20 "$work/tools.log"; exit 1; }
mkdir -p "$root/root/look"
cp "$deb" "$dbgsym" "$root/root/look/"
in_system "$root" bash -c 'cd /root/look && lintian --pedantic -I --tag-display-limit 0 *.deb' \
  >"$work/lintian.log" 2>&1 || true
echo "fresh-check: lintian --pedantic -I:"
sed 's/^/  /' "$work/lintian.log"
counts=$(awk '{ n[substr($0, 1, 1)]++ } END { printf "%d errors, %d warnings, %d infos, %d pedantic", n["E"], n["W"], n["I"], n["P"] }' "$work/lintian.log")
if grep -qE '^(E|W): ' "$work/lintian.log"; then
  result "lintian --pedantic -I (both packages)" $(($(date +%s) - t0)) "FAILED: $counts"
else
  result "lintian --pedantic -I (both packages)" $(($(date +%s) - t0)) "PASSED: $counts"
fi
in_system "$root" bash -c 'cd /root/look && dpkg-deb -x zendra_*.deb tree'
t0=$(date +%s)
set +e
out=$(in_system "$root" bash -c 'desktop-file-validate /root/look/tree/usr/share/applications/*.desktop' 2>&1)
rc=$?
set -e
if [ "$rc" -eq 0 ] && [ -z "$out" ]; then
  result "desktop-file-validate" $(($(date +%s) - t0)) "PASSED: no error, warning or hint"
else
  result "desktop-file-validate" $(($(date +%s) - t0)) "FAILED (exit $rc): $out"
fi
t0=$(date +%s)
set +e
out=$(in_system "$root" bash -c 'appstreamcli validate --no-net --pedantic /root/look/tree/usr/share/metainfo/*.metainfo.xml' 2>&1)
rc=$?
set -e
if [ "$rc" -eq 0 ] && ! grep -qE '^[EWIP]:' <<<"$out"; then
  result "appstreamcli validate --pedantic" $(($(date +%s) - t0)) "PASSED: $(tail -1 <<<"$out")"
else
  result "appstreamcli validate --pedantic" $(($(date +%s) - t0)) "FAILED (exit $rc): $(tr '\n' ' ' <<<"$out")"
fi

# 3. A new user on an untouched system. The check's own tools (an X server, xdotool to press
# the close button, gdb) and the user account come first, then the list of what is there. The
# tools come with their recommends: apt keeps what an installed package recommends, so a
# package zendra pulled in that a tool recommends would otherwise stay after the autoremove
# and look like zendra's leftover.
echo "fresh-check: a new user on an untouched minimal system"
enter "$clean"
t0=$(date +%s)
in_system "$clean" bash -c '
  set -e
  apt-get update -qq
  apt-get install -y -qq xvfb xdotool gdb >/root/tools.log 2>&1 || { tail -20 /root/tools.log; exit 1; }
  # gdb compiles its Python modules on its first start: before the list, not among the leftovers.
  gdb -batch -nx -ex "info line main" /bin/true >/dev/null 2>&1 || true
  useradd --create-home --shell /bin/bash newuser
  install -d -m 0700 -o newuser -g newuser /run/user/1000
  install -d -m 1777 /tmp/.X11-unix
  apt-get clean
' >"$work/clean-tools.log" 2>&1 || { cat "$work/clean-tools.log"; exit 1; }
cp "$deb" "$dbgsym" "$clean/root/"
snapshot() {
  in_system "$clean" bash -c 'find /home /tmp /var /etc /usr /opt /run/user -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/debconf \
       -o -path /var/log -o -path /var/cache/ldconfig -o -path /etc/ld.so.cache -o -path /root \) -prune -o -print' | sort
}
# Taken last, just before zendra is installed.
snapshot >"$work/before.txt"
in_system "$clean" dpkg-query -W -f='${Package}\n' | sort >"$work/packages-before.txt"

# Everything as the new user, with the folders a desktop session gives.
as_user='runuser -u newuser -- env -i HOME=/home/newuser USER=newuser LOGNAME=newuser LANG=C.UTF-8 TERM=dumb
  PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000'
set +e
in_system "$clean" bash -c '
  as_user="'"$as_user"'"
  step() { echo "STEP $1|$2"; }
  cd /root
  # Marks between the steps: which step wrote compiled Python modules is told at the end.
  touch /root/mark-0-install
  apt-get install -y -qq ./zendra_*.deb >/root/apt-install.log 2>&1 || { step "apt install" FAILED; tail -20 /root/apt-install.log; exit 1; }
  touch /root/mark-1-run
  step "apt install ./zendra_*.deb" "PASSED: $(dpkg-query -W -f="\${Package} \${Version}" zendra), $(grep -c "^Setting up" /root/apt-install.log) packages set up"
  dpkg -L zendra >/root/files.txt

  out=$($as_user zendra --help 2>&1); rc=$?
  if [ $rc -eq 0 ] && grep -q "^Usage: zendra" <<<"$out"; then step "zendra --help" PASSED; else step "zendra --help" "FAILED (exit $rc)"; fi
  # ZENDRA_DEBUG=1 where the check follows the program by its lines ("zendra: presented"...).
  out=$($as_user ZENDRA_DEBUG=1 zendra --backend=headless 2>&1); rc=$?
  if [ $rc -eq 0 ] && grep -q "zendra: presented" <<<"$out"; then step "zendra --backend=headless" "PASSED: $(grep -m1 presented <<<"$out")"
  else step "zendra --backend=headless" "FAILED (exit $rc): $out"; fi

  # A window on a virtual screen: the first start asks about usage events (No), a second start
  # hands it a picture, and the close button (and Yes) ends it.
  # The server picks a free number (-displayfd): this system shares the abstract X sockets of
  # the machine, so a fixed :7 could be another server there (a test run beside the check),
  # which would get the program and the keys and clicks of the check.
  rm -f /root/display.txt
  $as_user Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >/root/display.txt 2>/root/xvfb.log & xvfb=$!
  for i in $(seq 1 40); do [ -s /root/display.txt ] && break; sleep 0.5; done
  D=:$(head -1 /root/display.txt)
  $as_user DISPLAY=$D ZENDRA_DEBUG=1 zendra >/root/window.log 2>&1 & zendra=$!
  id=$(DISPLAY=$D timeout 120 xdotool search --sync --onlyvisible --name "^Zendra$" 2>/dev/null | head -1)
  window=FAILED
  if [ -n "$id" ]; then
    for i in $(seq 1 60); do grep -q "zendra: presented" /root/window.log && break; sleep 1; done
    sleep 3
    DISPLAY=$D xdotool windowfocus --sync "$id" key n
    sleep 2
    cp /usr/share/icons/hicolor/256x256/apps/*.png /home/newuser/picture.png
    chown newuser: /home/newuser/picture.png
    $as_user DISPLAY=$D zendra /home/newuser/picture.png >/root/second.log 2>&1; second=$?
    for i in $(seq 1 60); do grep -q "files handed over by another start" /root/window.log && break; sleep 1; done
    windows=$(DISPLAY=$D xdotool search --onlyvisible --name "^Zendra$" | wc -l)
    eval "$(DISPLAY=$D xdotool getwindowgeometry --shell "$id")"
    for attempt in 1 2 3; do
      kill -0 $zendra 2>/dev/null || break
      # The auto wizard that follows an opened photo, or any other question, goes first.
      DISPLAY=$D xdotool windowfocus --sync "$id" key Escape 2>/dev/null
      sleep 2
      DISPLAY=$D xdotool mousemove $((X + WIDTH - 19)) $((Y + 15)) sleep 0.3 click 1
      sleep 3
      DISPLAY=$D xdotool windowfocus --sync "$id" key y 2>/dev/null
      for i in $(seq 1 30); do kill -0 $zendra 2>/dev/null || break; sleep 1; done
    done
    if kill -0 $zendra 2>/dev/null; then kill $zendra; fi
    wait $zendra; rc=$?
    if [ $rc -eq 0 ] && [ "$second" -eq 0 ] && [ "$windows" -eq 1 ] && grep -q "files handed over by another start; 1 editor tabs" /root/window.log; then
      window="PASSED: $(grep -m1 presented /root/window.log); the second start handed its picture over (exit 0), one window; $(grep -m1 "closed in" /root/window.log)"
    else
      window="FAILED: exit $rc, second start $second, $windows windows"
    fi
  fi
  step "a window under Xvfb" "$window"
  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null
  echo "--- the window'"'"'s output"; cat /root/window.log; echo "--- the X server (display $D)"; cat /root/xvfb.log; echo "---"
  touch /root/mark-2-gdb

  # A crash address: symbolised only with the debug package. Without it gdb knows no line
  # (its words differ: "Function \"main\" not defined.", "No symbol table is loaded"...); with
  # it gdb answers "Line N of \"../app/main/ZendraMain.cpp\" starts at address ...".
  # gdb runs as root here: without PYTHONDONTWRITEBYTECODE its Python would leave compiled
  # modules in /usr/lib/python3.11 that the list below would count.
  before=$(PYTHONDONTWRITEBYTECODE=1 gdb -batch -nx -ex "info line main" /usr/bin/zendra 2>&1 | tail -1)
  apt-get install -y -qq ./zendra-dbgsym_*.deb >/root/apt-dbgsym.log 2>&1 || { step "apt install dbgsym" FAILED; tail -20 /root/apt-dbgsym.log; }
  after=$(PYTHONDONTWRITEBYTECODE=1 gdb -batch -nx -ex "info line main" /usr/bin/zendra 2>&1 | tail -1)
  line_info="^Line [0-9]+ of \"?[^\"]*ZendraMain\.cpp\"?"
  if [ -n "$before" ] && ! grep -qE "^Line [0-9]+ of " <<<"$before" && grep -qE "$line_info" <<<"$after"; then
    step "gdb with zendra-dbgsym" "PASSED: without it \"$before\"; with it \"$after\""
  else
    step "gdb with zendra-dbgsym" "FAILED: without \"$before\", with \"$after\""
  fi

  touch /root/mark-3-purge
  apt-get purge -y -qq zendra zendra-dbgsym >/root/apt-purge.log 2>&1 || { step "apt purge" FAILED; tail -20 /root/apt-purge.log; exit 1; }
  apt-get autoremove --purge -y -qq >/root/apt-autoremove.log 2>&1 || { step "apt autoremove --purge" FAILED; tail -20 /root/apt-autoremove.log; exit 1; }
  left=0
  while read -r f; do
    if [ -e "$f" ] && ! [ -d "$f" ]; then echo "left behind: $f"; left=1; fi
  done </root/files.txt
  status=$(dpkg-query -W -f="\${Status}" zendra 2>/dev/null || echo "not known to dpkg")
  if [ $left -eq 0 ]; then
    step "apt purge + autoremove --purge" "PASSED: zendra $status; $(grep -c "^Removing" /root/apt-autoremove.log) packages autoremoved; none of the $(wc -l </root/files.txt) paths of the package left"
  else
    step "apt purge + autoremove --purge" "FAILED: files of the package left"
  fi
  touch /root/mark-4-end
  marks=(/root/mark-*)
  for ((i = 0; i + 1 < ${#marks[@]}; i++)); do
    n=$(find /usr/lib/python3* -name "*.pyc" -newer "${marks[i]}" ! -newer "${marks[i + 1]}" 2>/dev/null | wc -l)
    echo "compiled Python modules written in the step after ${marks[i]#/root/mark-?-}: $n"
  done
  echo "Python packages set up with zendra: $(grep -oE "^Setting up (python|libpython|dh-python)[^ ]*" /root/apt-install.log | cut -d" " -f3 | tr "\n" " ")"
  echo "Python packages removed by autoremove: $(grep -oE "^Removing (python|libpython|dh-python)[^ ]*" /root/apt-autoremove.log | cut -d" " -f2 | tr "\n" " ")"
' >"$work/user.log" 2>&1
set -e
t_user=$(($(date +%s) - t0))
# Each STEP line: a name and its outcome.
while IFS='|' read -r name outcome; do
  result "${name#STEP }" "-" "$outcome"
done < <(grep '^STEP ' "$work/user.log")
grep -v '^STEP ' "$work/user.log" | sed 's/^/  /'

# What the run left outside the system's own bookkeeping. The user's settings and data in HOME
# are the user's to keep (purge never touches a home); a file of a package still installed
# (one apt keeps for another package's sake) is that package's; anything else is a leftover.
snapshot >"$work/after.txt"
in_system "$clean" dpkg-query -W -f='${Package}\n' | sort >"$work/packages-after.txt"
kept_packages=$(comm -13 "$work/packages-before.txt" "$work/packages-after.txt" | tr '\n' ' ')
[ -n "$kept_packages" ] && echo "fresh-check: packages installed with zendra and kept by apt: $kept_packages"
# Every path dpkg knows as some installed package's (what dpkg -S searches).
in_system "$clean" bash -c 'cat /var/lib/dpkg/info/*.list' | sort -u >"$work/owned.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/new-all.txt"
comm -23 "$work/new-all.txt" "$work/owned.txt" >"$work/new.txt"
owned_new=$(comm -12 "$work/new-all.txt" "$work/owned.txt" | wc -l)
[ "$owned_new" -gt 0 ] && echo "fresh-check: $owned_new new paths belong to installed packages (not zendra's)"
user_data='^/home/newuser/(\.config|\.config/zendra|\.config/zendra/settings\.txt|\.local|\.local/share|\.local/share/Zendra|\.local/share/Zendra/(config\.dat|PhotoScan\.db|UserSearchTree\.db)|\.cache|\.cache/fontconfig(/.*)?|picture\.png)$'
# What the maintainer scripts of Debian's own packages that came with zendra (systemd, netbase,
# ucf, xml-core) make and their purge leaves: zendra's package has no maintainer scripts. Python
# comes in through the recommends of xdg-utils, pkexec and zenity; its postinst compiles the
# standard library (py3compile), which stays where gdb's libpython3.11-stdlib keeps the folder
# (the step marks above show them written during the install, none later).
debian_scripts='^(/etc/(hosts|machine-id|mtab|networks|xml)|/var/lib/systemd(/(coredump|pstore))?|/var/(cache|lib)/private|/var/lib/ucf/hashfile\.[0-9]+|/usr/lib/python3\.[0-9]+/(.*/)?__pycache__(/[^/]+\.pyc)?)$'
grep -E "$debian_scripts" "$work/new.txt" >"$work/scripts.txt" || true
grep -E "$user_data" "$work/new.txt" >"$work/kept.txt" || true
grep -vE "$user_data|$debian_scripts" "$work/new.txt" >"$work/left.txt" || true
if [ -s "$work/scripts.txt" ]; then
  echo "fresh-check: left by the maintainer scripts of Debian's packages that came with zendra:"
  grep -v __pycache__ "$work/scripts.txt" | sed 's/^/  /'
  pyc=$(grep -c __pycache__ "$work/scripts.txt" || true)
  [ "$pyc" -gt 0 ] && echo "  and $pyc compiled Python modules and their folders under /usr/lib/python3.*"
fi
echo "fresh-check: new in the user's home, theirs to keep:"
sed 's/^/  /' "$work/kept.txt"
if [ -s "$work/left.txt" ]; then
  echo "fresh-check: left behind after the purge:"
  sed 's/^/  /' "$work/left.txt"
  result "nothing left in HOME, /tmp, /var, /etc, /usr, /opt" "-" "FAILED: $(wc -l <"$work/left.txt") paths"
else
  result "nothing left in HOME, /tmp, /var, /etc, /usr, /opt" "-" "PASSED: only the user's settings and data ($(wc -l <"$work/kept.txt") paths)"
fi
gone=$(comm -23 "$work/before.txt" "$work/after.txt" | wc -l)
[ "$gone" -gt 0 ] && echo "fresh-check: $gone paths of the system were removed: $(comm -23 "$work/before.txt" "$work/after.txt" | head -5 | tr '\n' ' ')"

echo
echo "| step | time | result |"
echo "|---|---|---|"
printf '%s\n' "${results[@]}"
echo "fresh-check: user steps took ${t_user} s; all took $(($(date +%s) - start)) s"
if [ "$fails" -eq 0 ]; then
  echo "fresh-check: PASSED"
else
  echo "fresh-check: FAILED ($fails steps)"
fi
exit $((fails > 0))
