#!/bin/sh
# Tries the suite against the LPD programs Debian packages, both ways, in a private network
# and mount namespace: rlpr and CUPS's lpd backend printing through vant (the backend also over
# ::1), kest against CUPS's cups-lpd (with a private cupsd behind it), and kest, glim and zorp
# against BSD lpd (also over ::1). The peers are unpacked from their Debian packages into a cache folder
# (apt-get download, dpkg -x), never installed. Prints one line per check: PASS or FAIL.
#   scripts/peers.sh [BUILD]        BUILD: the build folder (build by default)
set -e
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
build="$(cd "${1:-build}" && pwd)"
cache="$build/peers"
root="$cache/root"
packages="lpr rlpr cups cups-daemon cups-bsd cups-client cups-server-common libpaper1"
if [ ! -x "$root/usr/bin/rlpr" ] || [ ! -x "$root/usr/sbin/lpd" ] || [ ! -x "$root/usr/sbin/cupsd" ] ||
   [ ! -x "$root/usr/lib/cups/daemon/cups-lpd" ] || [ ! -x "$root/usr/lib/cups/backend-available/lpd" ]; then
  mkdir -p "$cache"
  (cd "$cache" && apt-get download $packages >/dev/null 2>&1 || { apt-get update -qq && apt-get download $packages >/dev/null; })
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
: > "$work/out/lpt1.prn"
DEVICE_URI='lpd://[::1]/LPT1' timeout 20 "$root/usr/lib/cups/backend-available/lpd" 8 joe title 1 "" "$work/job.txt" > "$work/cups6.log" 2>&1
waitfor "and a second one" "$work/out/lpt1.prn"; result $? "CUPS lpd backend -> vant over ::1: job printed"
kill $vant; wait $vant 2>/dev/null

# CUPS's cups-lpd, started per connection as inetd would, handing jobs to a private cupsd with
# one raw queue LPT1. A job counts as taken when cupsd has queued it for joe.
c="$work/cups"
mkdir -p "$c/etc" "$c/spool" "$c/tmp" "$c/cache" "$c/state" "$c/log" "$root/usr/share/cups/banners"
chmod 777 "$c/tmp"
for banner in standard none; do [ -e "$root/usr/share/cups/banners/$banner" ] || printf '%%!PS\n' > "$root/usr/share/cups/banners/$banner"; done
printf 'Listen %s/cups.sock\nWebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n' "$c" > "$c/etc/cupsd.conf"
cat > "$c/etc/cups-files.conf" <<CONF
ServerRoot $c/etc
RequestRoot $c/spool
TempDir $c/tmp
CacheDir $c/cache
StateDir $c/state
ServerBin $root/usr/lib/cups
DataDir $root/usr/share/cups
DocumentRoot $root/usr/share/cups/doc-root
ErrorLog $c/log/error_log
AccessLog $c/log/access_log
PageLog $c/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
CONF
chown -R lp:lp "$c/spool" "$c/cache" "$c/state" "$c/log"
chmod 755 "$work" "$c" "$c/etc"
mount -t tmpfs tmpfs /run
export LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu"
"$root/usr/sbin/cupsd" -f -c "$c/etc/cupsd.conf" -s "$c/etc/cups-files.conf" &
cupsd=$!
sleep 1
: > "$c/out.prn"; chown lp "$c/out.prn"
CUPS_SERVER="$c/cups.sock" "$root/usr/sbin/lpadmin" -p LPT1 -E -v "file://$c/out.prn" -m raw > "$work/lpadmin.log" 2>&1
CUPS_SERVER="$c/cups.sock" python3 -c '
import os, signal, socket, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 515)); s.listen(16); s.settimeout(30)
for _ in range(4):
    c, _ = s.accept()
    if os.fork() == 0:
        os.dup2(c.fileno(), 0); os.dup2(c.fileno(), 1); os.execv(sys.argv[1], sys.argv[1:])
    c.close()
' "$root/usr/lib/cups/daemon/cups-lpd" > "$work/inetd.log" 2>&1 &
inetd=$!
sleep 0.5
ETC="$work/etc" KEST_SERVER=127.0.0.1 KEST_PRINTER=LPT1 USER=joe timeout 30 "$build/bin/kest" -b -r0 "$work/job.txt" > "$work/kest-cups.log" 2>&1
sleep 1
CUPS_SERVER="$c/cups.sock" "$root/usr/bin/lpstat" -o > "$work/lpstat.log" 2>&1
grep -q "joe" "$work/lpstat.log"; result $? "kest -> cups-lpd: job taken by cupsd"
kill $inetd $cupsd 2>/dev/null; wait $cupsd 2>/dev/null
unset LD_LIBRARY_PATH
umount /run

# BSD lpd as the server, with a printcap of its own in a private copy of /etc.
cp -a /etc "$work/etcroot" 2>/dev/null
printf 'lp|LPT1:\\\n\t:lp=%s:sd=/var/spool/lpd/lp:sh:mx#0:\n' "$work/out/bsd.prn" > "$work/etcroot/printcap"
printf '127.0.0.1\nlocalhost\n::1\nip6-localhost\n' > "$work/etcroot/hosts.lpd"
printf '::1 ip6-localhost\n' >> "$work/etcroot/hosts"  # lpd asks the name of a client's address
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
! grep -q "joe" "$work/glim2.log"; result $? "zorp -a joe -> BSD lpd: the job is removed"
# zorp without -a: the default agent is the user name alone, which BSD lpd compares with the owner.
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/kest" -r0 "$work/job.txt" >> "$work/kest.log" 2>&1
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim3.log" 2>&1
job=$(awk '$2 == "joe" { print $3; exit }' "$work/glim3.log")
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/zorp" "$job" > "$work/zorp2.log" 2>&1
sleep 0.3
KEST_SERVER=127.0.0.1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim4.log" 2>&1
grep -q "joe" "$work/glim3.log" && ! grep -q "joe" "$work/glim4.log"; result $? "zorp (default agent) -> BSD lpd: the job is removed"
# The same over IPv6.
KEST_SERVER=::1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/kest" -r0 "$work/job.txt" > "$work/kest6.log" 2>&1
result $? "kest -> BSD lpd over ::1: job acknowledged"
KEST_SERVER=::1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim6.log" 2>&1
grep -q "joe" "$work/glim6.log"; result $? "glim -> BSD lpd over ::1: the job is listed"
job=$(awk '$2 == "joe" { print $3; exit }' "$work/glim6.log")
KEST_SERVER=::1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/zorp" "$job" > "$work/zorp6.log" 2>&1
sleep 0.3
KEST_SERVER=::1 KEST_PRINTER=lp USER=joe ETC="$work/etc" timeout 30 "$build/bin/glim" > "$work/glim7.log" 2>&1
[ -n "$job" ] && ! grep -q "joe" "$work/glim7.log"; result $? "zorp -> BSD lpd over ::1: the job is removed"
kill "$(cat /var/run/lpd.pid 2>/dev/null)" 2>/dev/null
for f in vant rlpr cups cups6 lpadmin kest-cups lpstat kest glim zorp glim2 glim3 zorp2 glim4 kest6 glim6 zorp6 glim7; do [ -s "$work/$f.log" ] && { echo "--- $f"; cat "$work/$f.log"; }; done
INNER
