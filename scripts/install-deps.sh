#!/bin/sh
# Installs every Debian package the build and the tests need.
# Does nothing when they are all present already.
set -eu

PACKAGES="
cmake
ninja-build
g++
g++-mingw-w64-x86-64-posix
binutils-mingw-w64-x86-64
wine64
lv2-dev
liblilv-dev
lilv-utils
sordi
googletest
libsndfile1-dev
pkg-config
clang
libclang-rt-14-dev
python3
tar
sox
chromium
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
# Node.js and npm run the editor page's tests; a Node.js from elsewhere
# that brings its own npm will do.
for tool in node:nodejs npm:npm; do
    if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
        missing="$missing ${tool#*:}"
    fi
done

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
if [ -n "$missing" ]; then
    echo "install-deps: installing:$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# playwright-core for the page tests, as tests/page/package-lock.json pins
# it (it drives the system's Chromium and never downloads a browser).
# Installed again only when the lock file has changed since.
page="$(dirname "$0")/../tests/page"
if ! cmp -s "$page/package-lock.json" "$page/node_modules/.installed-lock.json"; then
    echo "install-deps: npm ci in tests/page" >&2
    (cd "$page" && npm ci --no-audit --no-fund --loglevel=error &&
        cp package-lock.json node_modules/.installed-lock.json)
fi
