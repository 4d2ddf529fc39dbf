#!/bin/bash
# Installs the kest package for real in a throw-away root: a private mount namespace in which
# /etc, /usr and /var are overlays whose changes land on a tmpfs, inside a private network and
# a private process table (so the account tools see only this root's processes).
# It starts from the spool tree that a vant run as root leaves; after the installation it
# checks the installed configuration (vant -t), prints a job through the installed
# vant (as the system user kest, with the capability its unit would give) with the installed
# kest (as the ordinary user nobody, through the file capability), purges the package, and
# lists what the package left behind. Nothing reaches the machine's own files.
#   throwaway-install.sh PACKAGE.deb WORKDIR     (as root; run by install_package_test)
# Prints "stray: <path>" for each file left outside the dpkg and account databases and ends
# with "done"; any failed step ends it with status 1.
set -eu
deb="$1"
work="$2"

# Waits up to 5 s until the command "$3..." succeeds; else says "$1", shows the log "$2" and
# ends the run with status 1.
await() {
    what="$1" log="$2"
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || { echo "$what"; cat "$log"; exit 1; }
        sleep 0.1
    done
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/515) 2>/dev/null; }

if [ -z "${KEST_THROWAWAY_INSIDE:-}" ]; then
    export KEST_THROWAWAY_INSIDE=1
    exec unshare --mount --net --pid --fork --mount-proc bash "$0" "$@"
fi

mount --make-rprivate /
mount -t tmpfs tmpfs "$work"
cp "$deb" "$work/kest.deb"
for dir in etc usr var; do
    mkdir -p "$work/$dir.up" "$work/$dir.work"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/$dir.up,workdir=$work/$dir.work" "/$dir"
done
ip link set lo up
# No manual-page index rebuild in the throw-away root (man-db's trigger skips without this).
rm -f /var/lib/man-db/auto-update
# What a server run by hand left in the machine's spool folder is hidden from this root. In its
# place, the tree that the package's vant leaves when it is run by hand as root before the
# package is installed (on the built-in settings): its queue/, queue.number and LPT1 root's.
rm -rf /var/spool/kest
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/sbin/vant" -c -b >"$work/root-vant.out" 2>&1 &
server=$!
await "vant as root does not listen" "$work/root-vant.out" listening
printf 'printed by root\n' >"$work/root-job.txt"
"$work/unpacked/usr/bin/kest" -b -n -r0 -pLPT1 -s127.0.0.1 "$work/root-job.txt" || { echo "kest as root failed: $?"; exit 1; }
await "nothing printed as root" "$work/root-vant.out" test -s /var/spool/kest/LPT1
kill "$server"
wait "$server" 2>/dev/null || true
rm -rf "$work/unpacked"
for path in /var/spool/kest/queue /var/spool/kest/queue.number /var/spool/kest/LPT1; do
    echo "left by root: $(stat -c '%U:%G %a' "$path") $path"
done

export DEBIAN_FRONTEND=noninteractive
dpkg -i "$work/kest.deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cat "$work/install.log"
getent passwd kest >/dev/null || { echo "no user kest"; exit 1; }
echo "spool: $(stat -c '%U:%G %a' /var/spool/kest)"
for path in /var/spool/kest/queue /var/spool/kest/queue.number /var/spool/kest/LPT1 /var/spool/kest/ports; do
    echo "installed: $(stat -c '%U:%G %a' "$path") $path"
done
echo "groups of kest: $(id -nG kest)"
for program in /usr/bin/kest /usr/bin/glim /usr/bin/zorp /usr/sbin/kestwatch /usr/sbin/vant; do
    echo "capability: $program $(getcap "$program" | cut -d' ' -f2)"
done

# The configuration check of the units, as the system user kest, on the installed profile.
setpriv --reuid=kest --regid=kest --clear-groups /usr/sbin/vant -t >"$work/check.out" 2>&1 \
    || { echo "vant -t failed: $?"; cat "$work/check.out"; exit 1; }
echo "check: $(grep '^Serves: ' "$work/check.out")"

# The stand-alone server as the system user kest, which binds port 515 through the capability
# its unit gives it (an ambient one: vant carries none).
setpriv --reuid=kest --regid=kest --clear-groups --inh-caps=+net_bind_service --ambient-caps=+net_bind_service \
    /usr/sbin/vant -c -b >"$work/vant.out" 2>&1 &
server=$!
await "vant does not listen" "$work/vant.out" listening

rootprinted=$(stat -c %s /var/spool/kest/LPT1)
printf 'printed through the installed package\n' >"$work/job.txt"
chmod 0644 "$work/job.txt"
setpriv --reuid=nobody --regid=nogroup --clear-groups env USER=nobody \
    /usr/bin/kest -b -n -r0 -pLPT1 -s127.0.0.1 "$work/job.txt" || { echo "kest failed: $?"; exit 1; }
# The job number that ordinary user's kest took is the host's: in the file every client writes.
echo "job numbers: $(stat -c '%U:%G %a' /var/lib/kest/jobnumber) $(grep -c '^[0-9][0-9]*$' /var/lib/kest/jobnumber)"
grown() { [ "$(stat -c %s /var/spool/kest/LPT1)" -gt "$rootprinted" ]; }
await "nothing printed" "$work/vant.out" grown
sleep 0.2
echo "printed: $(tail -c +$((rootprinted + 1)) /var/spool/kest/LPT1 | tr '\n' '|')"
echo "owner: $(stat -c '%U %a' /var/spool/kest/LPT1)"
kill "$server"
wait "$server" 2>/dev/null || true

dpkg-deb --contents "$work/kest.deb" | awk '{ print $6 }' >"$work/contents"
dpkg --purge kest >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
getent passwd kest >/dev/null && echo "stray: user kest"
getent group kest >/dev/null && echo "stray: group kest"
getent group kestport >/dev/null && echo "stray: group kestport"

# What the package leaves: every file of the overlays' upper layers but the package
# databases, logs and account files, and every directory the machine did not have before.
for dir in etc usr var; do
    (cd "$work/$dir.up" && find . -mindepth 1) | while read -r path; do
        name="/$dir/${path#./}"
        case "$name" in
        /var/lib/dpkg/* | /var/log/* | /var/cache/debconf/* | /var/lib/man-db/*) continue ;;
        /etc/passwd* | /etc/group* | /etc/shadow* | /etc/gshadow* | /etc/subuid* | /etc/subgid* | /etc/.pwd.lock) continue ;;
        /etc/ld.so.cache) continue ;;
        esac
        if [ -d "$work/$dir.up/${path#./}" ] && [ ! -L "$work/$dir.up/${path#./}" ]; then
            continue  # a directory of the machine, copied up when something inside changed
        fi
        if [ -c "$work/$dir.up/${path#./}" ] && grep -qxF ".$name/" "$work/contents" \
            && [ "$(stat -c '%t:%T' "$work/$dir.up/${path#./}")" = "0:0" ]; then
            continue  # the purge removed one of the package's own folders that the machine had
        fi
        echo "stray: $name"
    done
done
echo done
