#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need, when missing:
# the compilers (g++, and clang with libFuzzer for the fuzz targets) and CMake, GoogleTest and
# Google Benchmark, LPRng (an independent LPD peer for the tests), tmux (the status-screen test),
# iproute2 and util-linux (private networks), and for the install and package tests: groff-base
# and mandoc (manual-page lint), systemd (systemd-analyze verify), dpkg-dev (dpkg-shlibdeps),
# libcap2-bin (setcap), adduser, lintian and devscripts (hardening-check) for the package checks;
# cups-daemon and libcups2-dev (the CUPS spooler backend and a private cupsd in its tests; not
# cups-client, which conflicts with LPRng); the far ends vant prints to in its tests: p910nd (a
# raw port-9100 printer) and cups-ipp-utils with avahi-daemon and dbus (ippeveprinter, an IPP
# printer, which needs DNS-SD on a private system bus); prometheus (promtool checks vant's
# metrics and alert rules, and a private Prometheus server scrapes vant in its tests);
# libmicrohttpd-dev and pkg-config (the status page's HTTP server), and the browser its test
# loads the page in: chromium with chromium-driver and python3-selenium; libsqlite3-dev (the job
# queue's index).
set -e
packages="cmake g++ clang libclang-rt-dev llvm make libgtest-dev libgmock-dev libbenchmark-dev lprng tmux iproute2 util-linux procps groff-base mandoc systemd dpkg-dev libcap2-bin adduser lintian devscripts cups-daemon libcups2-dev p910nd cups-ipp-utils avahi-daemon dbus prometheus libmicrohttpd-dev pkg-config chromium chromium-driver python3-selenium libsqlite3-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Installing LPRng, cupsd or Prometheus must not start a system print daemon: keep services from starting meanwhile.
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  guard=1
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
[ -n "$guard" ] && $sudo rm -f /usr/sbin/policy-rc.d
exit 0
