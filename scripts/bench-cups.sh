#!/bin/sh
# Runs bench_cups: vant in front of a private cupsd beside CUPS's cups-lpd. cups-lpd and CUPS's
# lpd backend come from Debian's package `cups`, unpacked into a cache folder (apt-get download,
# dpkg -x), never installed (it needs cups-client, which conflicts with LPRng).
#   scripts/bench-cups.sh [BUILD] [MiB] [JOBS]     BUILD: the build folder (build by default)
set -e
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
build="$(cd "${1:-build}" && pwd)"
root="$build/peers/cups-root"
if [ ! -x "$root/usr/lib/cups/daemon/cups-lpd" ] || [ ! -x "$root/usr/lib/cups/backend-available/lpd" ]; then
  mkdir -p "$build/peers"
  (cd "$build/peers" && { apt-get download cups >/dev/null 2>&1 || { apt-get update -qq && apt-get download cups >/dev/null; }; })
  dpkg -x "$build"/peers/cups_*.deb "$root"
fi
exec "$build/bin/bench_cups" "$root" "${2:-200}" "${3:-200}"
