#!/usr/bin/env bash
# Installs, with apt-get, whatever this machine lacks to build and test texpage.
set -euo pipefail
needed=(g++ cmake make ninja-build googletest libgtest-dev libbenchmark-dev libpng-dev zlib1g-dev libgif-dev liburing-dev pkg-config
  nlohmann-json3-dev help2man dpkg-dev strace imagemagick libjpeg62-turbo-dev libwebp-dev
  util-linux freedroid-data frozen-bubble-data lbreakout2-data)
# (freedroid-data and frozen-bubble-data: the game files that the JPEG, GIF
# and BMP readers and --slice and --alias are tested on; lbreakout2-data:
# the real set whose every sprite the browser test clicks; util-linux:
# setpriv.)
# --fuzz: also clang with its fuzzer and sanitizer runtimes; --valgrind: valgrind;
# --format: clang-format (tools/check_format.sh);
# --browser: Chromium and node, then the browser test's npm packages
# (tests/browser, as pinned in its package-lock.json).
browser=no
for extra in "$@"; do
  case "$extra" in
    --fuzz) needed+=(clang libclang-rt-14-dev) ;;
    --valgrind) needed+=(valgrind) ;;
    --format) needed+=(clang-format) ;;
    --browser) needed+=(chromium nodejs) browser=yes ;;
  esac
done
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
if [ $browser = yes ]; then
  # Some builds of nodejs bring npm, Debian's does not.
  if ! command -v npm >/dev/null; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
  fi
  tests=$(cd "$(dirname "$0")/../tests/browser" && pwd)
  # Installs again only when the lock file changed since the last install.
  if ! cmp -s "$tests/package-lock.json" "$tests/node_modules/.package-lock.json.installed"; then
    echo "Installing the browser test's npm packages in $tests" >&2
    (cd "$tests" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$tests/package-lock.json" "$tests/node_modules/.package-lock.json.installed"
  fi
fi
