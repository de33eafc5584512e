#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, and the page tests'
# npm packages. Safe to run again; does nothing when everything is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# Node.js and npm: the machine's own are used where present, else Debian's (Node.js 18 on
# Debian 12; the page tests' playwright-core is pinned to a release that runs on it).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm keeps a copy of the lock it installed from in node_modules: install again when the
# project's lock is newer (a changed pin), so an old copy is never tested against.
page="$root/tests/page"
if [ -f "$page/package.json" ] && { [ ! -f "$page/node_modules/.package-lock.json" ] ||
  [ "$page/package-lock.json" -nt "$page/node_modules/.package-lock.json" ]; }; then
  (cd "$page" && npm ci --no-audit --no-fund --loglevel=error)
fi
