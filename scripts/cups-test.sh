#!/usr/bin/env bash
# A private CUPS scheduler for the print tests: configuration, spool and socket in a folder of
# /tmp named after the build tree's folder (the filters run as lp, and a build tree may sit under
# a folder only its owner can enter), linked from the build tree; two cups-pdf queues (ZendraPDF: A4, ZendraLetter: US Letter; 300 dpi, no
# margins). Tests reach it through CUPS_SERVER=<folder>/cups.sock and read the finished PDFs
# from the folder that <folder>/backend names. With cups-pdf that is a folder of this scheduler's
# own under /var/spool/cups-pdf-zendra, written by a cups-pdf instance of its own
# (/etc/cups/cups-pdf-zendra-<id>.conf, made from the one scripts/setup.sh writes): the print
# tests of two checkouts running at once on one machine never see each other's PDFs.
# Usage: scripts/cups-test.sh start|stop <folder>
# Fails when the scheduler or a queue cannot be set up: the print tests then do not run.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?folder}
dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
sock="$dir/cups.sock"
id=$(printf %s "$dir" | md5sum | cut -c1-12)
run="/tmp/zendra-cups-$id"
# This scheduler's cups-pdf instance (device cups-pdf:/zendra-<id>) and its folder.
spool=/var/spool/cups-pdf-zendra
instance="zendra-$id"
instance_conf="/etc/cups/cups-pdf-$instance.conf"
outdir="$spool/$id"
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

stop() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    # Only the scheduler this script started, by its own pid file.
    if kill -0 "$pid" 2>/dev/null && grep -q cupsd "/proc/$pid/comm" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$dir/cupsd.pid"
  fi
  if [ -f "$dir/ippeve.pid" ]; then
    pid=$(cat "$dir/ippeve.pid")
    kill -0 "$pid" 2>/dev/null && kill "$pid" || true
    rm -f "$dir/ippeve.pid"
  fi
  rm -f "$sock" "$run/cups.sock"
  # The instance goes with its scheduler; so do the PDFs nobody took.
  if grep -qs "^Out $outdir\$" "$instance_conf"; then
    rm -f "$instance_conf"
    rm -rf "$outdir"
  fi
}

# Instances of schedulers that are gone (killed before their stop), found by their pid files.
drop_stale_instances() {
  local conf other pid
  for conf in /etc/cups/cups-pdf-zendra-*.conf; do
    [ -f "$conf" ] || continue
    other=${conf#/etc/cups/cups-pdf-zendra-}
    other=${other%.conf}
    [ "$other" = "$id" ] && continue
    pid=$(cat "/tmp/zendra-cups-$other/cupsd.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q cupsd "/proc/$pid/comm" 2>/dev/null; then
      continue
    fi
    rm -f "$conf"
    rm -rf "${spool:?}/$other"
  done
}

if [ "$action" = stop ]; then
  stop
  # The spool and log folder in /tmp goes with the scheduler; the next start makes it afresh.
  rm -rf "$run" "$dir/log"
  exit 0
fi
[ "$action" = start ] || { echo "usage: $0 start|stop <folder>" >&2; exit 2; }

stop
command -v cupsd >/dev/null || { echo "cupsd is not installed (scripts/setup.sh test)" >&2; exit 1; }
rm -rf "$dir/etc" "$dir/spool" "$dir/cache" "$dir/state" "$dir/log" "$dir/tmp" "$run"
# A fresh folder of our own: mkdir fails rather than follow what someone else put there.
mkdir -m 0755 "$run"
mkdir -p "$run/etc/ppd" "$run/spool/tmp" "$run/cache" "$run/state/certs" "$run/log"
# The filters run as lp and read the spool; nothing here is secret.
chmod 0755 "$run/etc" "$run/cache" "$run/state" "$run/log"
chmod 0710 "$run/spool" && chmod 1777 "$run/spool/tmp"
[ "$(id -u)" = 0 ] && chgrp lp "$run/spool" 2>/dev/null || true
# The tests find the socket and the log in the build tree.
ln -sfn "$run/log" "$dir/log"
ln -sfn "$run/cups.sock" "$sock"

cat >"$run/etc/cups-files.conf" <<EOF
ServerRoot $run/etc
RequestRoot $run/spool
TempDir $run/spool/tmp
CacheDir $run/cache
StateDir $run/state
ErrorLog $run/log/error_log
AccessLog $run/log/access_log
PageLog $run/log/page_log
FileDevice No
Sandboxing Relaxed
SystemGroup root lpadmin $(id -gn)
EOF
cat >"$run/etc/cupsd.conf" <<EOF
Listen $run/cups.sock
LogLevel warn
DefaultPaperSize A4
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultAuthType None
MaxJobs 0
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF
# Job ids of this run start apart from other runs on the machine: the PDFs are named after them,
# and a file that strays between runs' folders is never taken for one of this run's jobs.
echo "NextJobId $(( (RANDOM * 32768 + RANDOM) % 900000 + 100000 ))" >"$run/cache/job.cache"

cupsd -f -c "$run/etc/cupsd.conf" -s "$run/etc/cups-files.conf" >"$run/log/cupsd.out" 2>&1 &
echo $! >"$dir/cupsd.pid"
# Beside the spool, for another start's clean-up of instances whose scheduler is gone.
echo $! >"$run/cupsd.pid"
for _ in $(seq 100); do
  [ -S "$sock" ] && lpstat -h "$sock" -r >/dev/null 2>&1 && break
  sleep 0.1
done
if ! lpstat -h "$sock" -r 2>/dev/null | grep -q "is running"; then
  echo "the private cupsd did not start:" >&2
  cat "$run/log/cupsd.out" "$run/log/error_log" >&2 2>/dev/null || true
  stop
  exit 1
fi

export CUPS_SERVER="$sock"
if [ "$(id -u)" = 0 ] && [ -x /usr/lib/cups/backend/cups-pdf ] && [ -f /etc/cups/cups-pdf-zendra.conf ] && [ -d "$spool" ]; then
  drop_stale_instances
  rm -rf "$outdir"
  mkdir -m 1777 "$outdir"
  chmod 1777 "$outdir"
  # setup.sh's settings with this scheduler's folder.
  grep -v '^Out \|^AnonDirName ' /etc/cups/cups-pdf-zendra.conf >"$instance_conf.new"
  printf 'Out %s\nAnonDirName %s\n' "$outdir" "$outdir" >>"$instance_conf.new"
  mv -f "$instance_conf.new" "$instance_conf"
  lpadmin -p ZendraPDF -E -v "cups-pdf:/$instance" -P "$ppd" -o printer-is-shared=false -o PageSize=A4
  lpadmin -p ZendraLetter -E -v "cups-pdf:/$instance" -P "$ppd" -o printer-is-shared=false -o PageSize=Letter
  echo "cups-pdf $outdir" >"$dir/backend"
else
  # cups-pdf needs the scheduler to run as root: a local IPP printer that keeps its jobs.
  command -v ippeveprinter >/dev/null || { echo "neither cups-pdf nor ippeveprinter can run here" >&2; stop; exit 1; }
  mkdir -p "$dir/ippeve"
  port=$(( 20000 + RANDOM % 20000 ))
  ippeveprinter -k -d "$dir/ippeve" -f application/pdf -p "$port" -r off ZendraIPP >"$dir/log/ippeve.out" 2>&1 &
  echo $! >"$dir/ippeve.pid"
  sleep 1
  for q in ZendraPDF ZendraLetter; do
    lpadmin -p "$q" -E -v "ipp://localhost:$port/ipp/print" -P "$ppd" -o printer-is-shared=false -o PageSize=A4
  done
  lpadmin -p ZendraLetter -o PageSize=Letter
  echo "ippeveprinter $dir/ippeve" >"$dir/backend"
fi
lpadmin -d ZendraPDF
for q in ZendraPDF ZendraLetter; do
  lpstat -p "$q" >/dev/null || { echo "queue $q was not added" >&2; stop; exit 1; }
done
echo "cups test scheduler on $sock"
