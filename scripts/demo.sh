#!/bin/sh
# The main job on the built-in settings (but for the spool folder): builds the suite, starts the print server vant
# in a private network of its own, prints a file through it with kest, and shows where the
# output landed. vant's settings folder and spool folder are the demo's own (build/demo), so
# the machine's /etc/kest.ini and /var/spool/kest (the installed package's) are never touched.
# Needs root (sudo) for the private network and the printer port.
set -e
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
file="${1:-README.md}"
demo="$PWD/build/demo"
mkdir -p "$demo/spool"
printf '[SPOOLER]\nDirectory=%s\n' "$demo/spool" >"$demo/kest.ini"
export ETC="$demo"
exec unshare --net bash -c '
  set -e
  ip link set lo up
  spool="$ETC/spool"
  before=$(cat "$spool/LPT1" 2>/dev/null | wc -c || echo 0)
  build/bin/vant &
  server=$!
  trap "kill $server 2>/dev/null" EXIT
  for i in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/515) 2>/dev/null && break
    sleep 0.1
  done
  build/bin/kest -b -p LPT1 -s 127.0.0.1 "$1"
  after=$before
  for i in $(seq 50); do
    after=$(cat "$spool/LPT1" 2>/dev/null | wc -c)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 0.2
  after=$(wc -c < "$spool/LPT1")
  echo
  echo "vant printed $1 on LPT1: $((after - before)) octets appended to $spool/LPT1"
' demo "$file"
