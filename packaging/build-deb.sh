#!/bin/sh
# Builds the Debian package kest_<version>_<arch>.deb into packaging/out/ from a build tree of
# its own laid out under /usr (so the spooler library lands in /usr/lib/<multiarch>/kest).
#   packaging/build-deb.sh            then: sudo apt install ./packaging/out/kest_*.deb
set -e
cd "$(dirname "$0")/.."
build="${BUILD:-build-deb}"
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEST_TESTS=OFF -DKEST_BENCH=OFF >/dev/null
cmake --build "$build" -j8
cpack --config "$build/CPackConfig.cmake" -G DEB -B packaging/out
rm -rf packaging/out/_CPack_Packages
ls packaging/out/*.deb
