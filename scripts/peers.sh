#!/bin/sh
# Tries the suite against the LPD programs Debian packages, both ways, in a private network
# and mount namespace: rlpr and CUPS's lpd backend printing through vant, and kest, glim and
# zorp against BSD lpd. The peers are unpacked from their Debian packages into a cache folder
# (apt-get download, dpkg -x), never installed. Prints one line per check: PASS or FAIL.
#   scripts/peers.sh [BUILD]        BUILD: the build folder (build by default)
set -e
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
build="$(cd "${1:-build}" && pwd)"
cache="$build/peers"
root="$cache/root"
if [ ! -x "$root/usr/bin/rlpr" ] || [ ! -x "$root/usr/sbin/lpd" ] || [ ! -x "$root/usr/lib/cups/backend-available/lpd" ]; then
  mkdir -p "$cache"
  (cd "$cache" && apt-get download lpr rlpr cups >/dev/null 2>&1 || { apt-get update -qq && apt-get download lpr rlpr cups >/dev/null; })
  for deb in "$cache"/*.deb; do dpkg -x "$deb" "$root"; done
fi
work="$(mktemp -d)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
exec unshare --net --mount --propagation private sh -s "$build" "$root" "$work" <<'INNER'
build=$1 root=$2 work=$3
ip link set lo up
mkdir -p "$work/etc" "$work/spool" "$work/out"
printf '127.0.0.1 localhost printhost\n' > "$work/etc/hosts"
printf 'printer 515/tcp spooler\n' > "$work/etc/services"
cat > "$work/etc/kest.ini" <<INI
[DEVICES]
LPT1=$work/out/lpt1.prn
[SPOOLER]
Directory=$work/spool
INI
printf 'one line from a peer\nand a second one\n' > "$work/job.txt"
result() { if [ "$1" = 0 ]; then echo "PASS  $2"; else echo "FAIL  $2"; fi; }
waitfor() { i=0; while [ $i -lt 50 ]; do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; i=$((i+1)); done; return 1; }

# vant as the server.
ETC="$work/etc" "$build/bin/vant" > "$work/vant.log" 2>&1 &
vant=$!
sleep 0.5
timeout 20 "$root/usr/bin/rlpr" -H 127.0.0.1 -P LPT1 "$work/job.txt" > "$work/rlpr.log" 2>&1
waitfor "and a second one" "$work/out/lpt1.prn"; result $? "rlpr -> vant: job printed"
: > "$work/out/lpt1.prn"
DEVICE_URI=lpd://127.0.0.1/LPT1 timeout 20 "$root/usr/lib/cups/backend-available/lpd" 7 joe title 1 "" "$work/job.txt" > "$work/cups.log" 2>&1
waitfor "and a second one" "$work/out/lpt1.prn"; result $? "CUPS lpd backend -> vant: job printed"
kill $vant; wait $vant 2>/dev/null

# BSD lpd as the server, with a printcap of its own in a private copy of /etc.
cp -a /etc "$work/etcroot" 2>/dev/null
printf 'lp|LPT1:\\\n\t:lp=%s:sd=/var/spool/lpd/lp:sh:mx#0:\n' "$work/out/bsd.prn" > "$work/etcroot/printcap"
printf '127.0.0.1\nlocalhost\n' > "$work/etcroot/hosts.lpd"
mount --bind "$work/etcroot" /etc
mkdir -p /var/spool/lpd && mount -t tmpfs tmpfs /var/spool/lpd
mkdir -p /var/spool/lpd/lp && chown daemon:lp /var/spool/lpd/lp && chmod 775 /var/spool/lpd/lp
mount -t tmpfs tmpfs /var/run
mount -t tmpfs tmpfs /dev && touch /dev/null
"$root/usr/sbin/lpd" -l
sleep 0.5
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/kest" -r0 "$work/job.txt" > "$work/kest.log" 2>&1
result $? "kest -> BSD lpd: job acknowledged"
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim.log" 2>&1
grep -q "joe" "$work/glim.log"; result $? "glim -> BSD lpd: the job is listed"
job=$(awk '$2 == "joe" { print $3; exit }' "$work/glim.log")
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/zorp" -a joe "$job" > "$work/zorp.log" 2>&1
sleep 0.3
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim2.log" 2>&1
! grep -q "joe" "$work/glim2.log"; result $? "zorp -> BSD lpd: the job is removed"
kill "$(cat /var/run/lpd.pid 2>/dev/null)" 2>/dev/null
for f in vant rlpr cups kest glim zorp glim2; do [ -s "$work/$f.log" ] && { echo "--- $f"; cat "$work/$f.log"; }; done
INNER
