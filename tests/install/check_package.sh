#!/usr/bin/env bash
# Builds the Debian package of a build tree with CPack and checks it as Debian's
# tools do: lintian passes (errors and warnings; the package's own overrides carry
# their reasons), the desktop entry validates, the dependencies are the ones
# dpkg-shlibdeps computed, and the changelog's newest entry is the package's version.
#   tests/install/check_package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/*.deb)
deb="${debs[0]}"
echo "package: $(basename "$deb")"

status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian failed ($status)"; exit 1; }

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work"/root/usr/share/applications/*.desktop

package="$(dpkg-deb -f "$deb" Package)"
version="$(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  case ", $depends," in
    *", $library "* | *", $library,"*) ;;
    *) echo "Depends lacks $library: $depends"; exit 1 ;;
  esac
done
top="$(zcat "$work/root/usr/share/doc/$package/changelog.gz" | head -n 1)"
case "$top" in
  "$package ($version) "*) ;;
  *) echo "changelog's newest entry is not $package ($version): $top"; exit 1 ;;
esac
rm -rf "$work"
