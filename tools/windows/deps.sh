#!/usr/bin/env bash
# Installs what the Windows build needs and cross-builds its libraries.
#   tools/windows/deps.sh PREFIX
# The toolchain (mingw-w64 with posix threads), wine, nasm and zlib come as
# Debian packages; libpng, libjpeg-turbo, giflib, libwebp and nlohmann-json
# are built statically from Debian's source packages, GoogleTest from the
# sources the googletest package ships, and installed into PREFIX. A library
# already in PREFIX is not built again.
#
# The source packages are fetched through a private APT configuration under
# PREFIX/../apt, whose source lines are this machine's own APT sources read
# as deb-src, so that the machine's configuration is left as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
cache=$(dirname "$prefix")
toolchain=$here/cmake/mingw-w64.cmake
jobs=${TEXPAGE_JOBS:-$(nproc)}

needed=(g++-mingw-w64-x86-64-posix wine wine64 nasm libz-mingw-w64-dev dpkg-dev googletest cmake
  pkg-config zip)
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The private APT configuration: source lines made from /etc/apt's.
apt_dir=$cache/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
sources_ready=no
fetch_source() {  # fetch_source PACKAGE: unpacks it under $cache/src, prints its folder
  local package=$1
  mkdir -p "$cache/src"
  local found
  found=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  if [ -z "$found" ]; then
    if [ $sources_ready = no ]; then
      mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
      : >"$apt_dir/sources.list"
      if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
      fi
      for part in /etc/apt/sources.list.d/*.sources; do
        [ -f "$part" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$part" >"$apt_dir/parts/$(basename "$part")"
      done
      for part in /etc/apt/sources.list.d/*.list; do
        [ -f "$part" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$part" >"$apt_dir/parts/$(basename "$part")"
      done
      apt-get "${apt_options[@]}" update -qq >&2
      sources_ready=yes
    fi
    (cd "$cache/src" && apt-get "${apt_options[@]}" source -qq "$package" >&2)
    found=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  fi
  echo "$found"
}

cross_cmake() {  # cross_cmake SOURCE BUILD [OPTIONS...]: configures, builds, installs
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTEXPAGE_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

built() { [ -e "$prefix/$1" ]; }

if ! built lib/libpng.a; then
  echo "Building libpng" >&2
  source=$(fetch_source libpng1.6)
  cross_cmake "$source" "$cache/work/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
fi
if ! built lib/libjpeg.a; then
  echo "Building libjpeg-turbo" >&2
  source=$(fetch_source libjpeg-turbo)
  cross_cmake "$source" "$cache/work/libjpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF
fi
if ! built lib/libgif.a; then
  echo "Building giflib" >&2
  source=$(fetch_source giflib)
  # giflib has only a Makefile: its library is these sources.
  work=$cache/work/giflib
  mkdir -p "$work" "$prefix/include" "$prefix/lib"
  objects=()
  for file in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [ -f "$source/$file.c" ] || continue
    x86_64-w64-mingw32-gcc-posix -O2 -c "$source/$file.c" -o "$work/$file.o"
    objects+=("$work/$file.o")
  done
  rm -f "$prefix/lib/libgif.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libgif.a" "${objects[@]}"
  cp "$source/gif_lib.h" "$prefix/include/"
fi
if ! built lib/libwebp.a; then
  echo "Building libwebp" >&2
  source=$(fetch_source libwebp)
  cross_cmake "$source" "$cache/work/libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
fi
if ! built include/nlohmann/json.hpp; then
  echo "Installing nlohmann-json" >&2
  source=$(fetch_source nlohmann-json3)
  cross_cmake "$source" "$cache/work/nlohmann" -DJSON_BuildTests=OFF
fi
if ! built lib/libgtest.a; then
  echo "Building GoogleTest" >&2
  cross_cmake /usr/src/googletest "$cache/work/googletest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF
fi
