#!/usr/bin/env bash
# Builds the Debian package as a packager would (Debian's hardened compiler and linker
# flags, no tests) into build-deb/, then installs it with apt-get, which pulls in the
# libraries it needs. With --no-install it only builds the package.
set -euo pipefail
install=1
if [ "${1:-}" = --no-install ]; then install=0; fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None -DQD_TESTS=OFF -DQD_BENCH=OFF >/dev/null
cmake --build build-deb -j "$(nproc)"
rm -f build-deb/*.deb
(cd build-deb && cpack -G DEB >/dev/null)
debs=("$root"/build-deb/*.deb)
echo "package: ${debs[0]}"
if [ "$install" -eq 1 ]; then
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[0]}"
fi
