#!/usr/bin/env bash
# Installs, with apt-get, whatever this machine lacks to build and test texpage.
set -euo pipefail
needed=(g++ cmake make ninja-build googletest libgtest-dev libbenchmark-dev libpng-dev liburing-dev pkg-config nlohmann-json3-dev)
# --fuzz: also clang with its fuzzer and sanitizer runtimes; --valgrind: valgrind.
for extra in "$@"; do
  case "$extra" in
    --fuzz) needed+=(clang libclang-rt-14-dev) ;;
    --valgrind) needed+=(valgrind) ;;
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
