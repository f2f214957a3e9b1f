#!/usr/bin/env bash
# Builds the codec libraries for the Windows cross-build from Debian's source
# packages, as static libraries with their headers, into a prefix outside the
# source tree:
#
#   cmake/windows-deps.sh [PREFIX]
#
# PREFIX defaults to $PRAVIK_WINDEPS_PREFIX, else $HOME/.cache/pravik-windeps (what
# cmake/PravikDeps.cmake looks in). zlib is not built here: it comes from
# libz-mingw-w64-dev. Needs what `scripts/setup.sh --windows` installs (mingw-w64,
# nasm, dpkg-dev and a deb-src entry).
#
# Idempotent: each library leaves a stamp naming its Debian version and a hash of
# its recipe, the toolchain file and the compiler; a library whose stamp matches
# is skipped, so a second run builds nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/mingw-w64-x86_64.cmake"
prefix=${1:-${PRAVIK_WINDEPS_PREFIX:-$HOME/.cache/pravik-windeps}}
host=x86_64-w64-mingw32
jobs=2

# One line per library: name | Debian package | build system | files it must
# install | options. "make" builds in a copy of the source with the
# cross compiler and takes its options as made-file:installed-path pairs. Adding a library is one line here. Only the library is built: no shared
# variant, no programs, tests or documentation. "copy" takes a header-only
# library from its installed -dev package (paths under /usr), so that the cross
# build finds it without seeing the rest of /usr/include.
recipes=(
  "lcms2|lcms2|autotools|lib/liblcms2.a include/lcms2.h|--without-jpeg --without-tiff --without-zlib --without-pthreads"
  "libjpeg-turbo|libjpeg-turbo|cmake|lib/libjpeg.a include/jpeglib.h include/jconfig.h|-DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DREQUIRE_SIMD=ON"
  "libpng|libpng1.6|cmake|lib/libpng16.a include/png.h|-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF"
  "libdeflate|libdeflate|make|lib/libdeflate.a include/libdeflate.h|libdeflatestatic.lib:lib/libdeflate.a libdeflate.h:include/libdeflate.h"
  "openjpeg|openjpeg2|cmake|lib/libopenjp2.a include/openjpeg-2.5/openjpeg.h|-DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF -DBUILD_JPIP=OFF"
  "libwebp|libwebp|cmake|lib/libwebp.a lib/libwebpmux.a lib/libwebpdemux.a include/webp/encode.h|-DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON"
  "libraw|libraw|configure|lib/libraw_r.a include/libraw/libraw.h|--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix --disable-shared --enable-static --disable-examples --disable-openmp --disable-jasper --disable-lcms --disable-jpeg"
  "gdcm|gdcm|cmake|lib/libgdcmMSFF.a lib/libgdcmIOD.a lib/libgdcmDICT.a lib/libgdcmDSED.a lib/libgdcmCommon.a lib/libgdcmjpeg8.a lib/libgdcmjpeg12.a lib/libgdcmjpeg16.a lib/libgdcmcharls.a lib/libgdcmexpat.a include/gdcm-3.0/gdcmPixmapReader.h|-DGDCM_BUILD_SHARED_LIBS=OFF -DGDCM_BUILD_APPLICATIONS=OFF -DGDCM_BUILD_EXAMPLES=OFF -DGDCM_BUILD_TESTING=OFF -DGDCM_DOCUMENTATION=OFF -DGDCM_USE_VTK=OFF -DGDCM_WRAP_PYTHON=OFF -DGDCM_WRAP_JAVA=OFF -DGDCM_WRAP_CSHARP=OFF -DGDCM_USE_SYSTEM_ZLIB=ON -DGDCM_USE_SYSTEM_OPENJPEG=ON"
  "ffmpeg|ffmpeg|configure|lib/libavformat.a lib/libavcodec.a lib/libswscale.a lib/libavutil.a include/libavformat/avformat.h|--enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect --disable-debug --enable-static --disable-shared --enable-zlib --enable-swscale --enable-demuxer=avi --enable-decoder=mjpeg,rawvideo,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4v3,h264,mpeg1video,mpeg2video,cinepak,msvideo1,msrle,indeo3,indeo4,indeo5,huffyuv,ffvhuff,utvideo,png,zlib,dvvideo,h263,wmv1,wmv2,vp8,vp9,mjpegb,jpegls,ffv1,qtrle,zmbv,tscc,tscc2,mszh,fraps,lagarith,magicyuv,wmv3,vp6,vp6f,aasc --extra-cflags=-I/usr/x86_64-w64-mingw32/include"
)

log() { echo "windows-deps: $*"; }
die() { echo "windows-deps: $*" >&2; exit 1; }

command -v "$host-gcc-posix" >/dev/null || die "$host-gcc-posix missing: run scripts/setup.sh --windows"
command -v dpkg-source >/dev/null || die "dpkg-source missing: run scripts/setup.sh --windows"

mkdir -p "$prefix/stamps"
# Two builds sharing the cache must not install into it at the same time.
exec 9>"$prefix/.lock"
flock 9

# Whatever changes the output of every library: this script, the toolchain file
# and the compiler.
toolchain_id=$( { cat "$here/windows-deps.sh" "$toolchain"; "$host-gcc-posix" --version | head -1; } | sha256sum | cut -c1-16)

# Versions of a source package that the deb-src entries offer, newest first.
source_versions() {
  local versions v sorted=()
  versions=$(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for v in $versions; do
    local i=0
    while [ "$i" -lt "${#sorted[@]}" ] && dpkg --compare-versions "${sorted[$i]}" ge "$v"; do
      i=$((i + 1))
    done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  printf '%s\n' "${sorted[@]}"
}

# Unpacks source package $1 at version $2 into the current folder (patches applied).
fetch_source() {
  local apt_opts=(-qq)
  # As root apt wants to drop to _apt, which cannot write here.
  if [ "$(id -u)" = 0 ]; then apt_opts+=(-o APT::Sandbox::User=root); fi
  apt-get source "${apt_opts[@]}" "$1=$2" >fetch.log 2>&1
}

build_cmake() {  # src build options...
  local src=$1 build=$2; shift 2
  # pkg-config answers from the prefix only: the build machine's .pc files
  # describe Linux libraries.
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$build" -j"$jobs"
  cmake --install "$build"
}

build_autotools() {  # src build options...
  local src=$1 build=$2; shift 2
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --host="$host" --prefix="$prefix" \
     --disable-shared --enable-static CC="$host-gcc-posix" CXX="$host-g++-posix" \
     CFLAGS="-O2" "$@")
  # Library, headers and pkg-config file only: the top level also builds the
  # command-line utilities and the test bed.
  make -C "$build/src" -j"$jobs" install
  make -C "$build/include" install
  make -C "$build" install-pkgconfigDATA
}

build_configure() {  # src build options...: the package's own configure script, run whole
  local src=$1 build=$2; shift 2
  # Some packages ship configure.ac only: generate the script first.
  if [ ! -x "$src/configure" ] && [ -f "$src/configure.ac" ]; then (cd "$src" && autoreconf -fi); fi
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --prefix="$prefix" "$@")
  make -C "$build" -j"$jobs"
  make -C "$build" install
}

build_make() {  # src build made-file:installed-path...
  local src=$1 build=$2 pair targets=(); shift 2
  cp -r "$src" "$build"
  for pair in "$@"; do targets+=("${pair%%:*}"); done
  make -C "$build" -j"$jobs" CC="$host-gcc-posix" AR="$host-ar" "${targets[@]}"
  for pair in "$@"; do install -D -m644 "$build/${pair%%:*}" "$prefix/${pair#*:}"; done
}

# Run before a library's build when defined: before_<name> src build.

# mingw-w64 has no iconv.h. GDCM includes it only to print one vendor's
# Shift-JIS private text, which the reader never does: a header in GDCM's
# build tree (on its include path) where every conversion fails.
before_gdcm() {
  mkdir -p "$2/Utilities"
  cat >"$2/Utilities/iconv.h" <<'EOF'
#pragma once
#include <errno.h>
#include <stddef.h>
typedef void *iconv_t;
static inline iconv_t iconv_open(const char *to, const char *from) { (void)to; (void)from; return (iconv_t)0; }
static inline size_t iconv(iconv_t cd, char **in, size_t *inleft, char **out, size_t *outleft) {
  (void)cd; (void)in; (void)inleft; (void)out; (void)outleft;
  errno = EILSEQ;
  return (size_t)-1;
}
static inline int iconv_close(iconv_t cd) { (void)cd; return 0; }
EOF
}

copy_installed() {  # paths under /usr...
  local path
  for path in "$@"; do
    rm -rf "${prefix:?}/$path"
    mkdir -p "$(dirname "$prefix/$path")"
    cp -r "/usr/$path" "$prefix/$path"
  done
}

# True when the stamp names this version and recipe and the files are there.
is_current() {  # version
  local f
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$1 $recipe_id" ] || return 1
  # shellcheck disable=SC2086
  for f in $provides; do [ -e "$prefix/$f" ] || return 1; done
}

check_installed() {  # name files...
  local name=$1 f missing=(); shift
  for f in "$@"; do [ -e "$prefix/$f" ] || missing+=("$f"); done
  [ "${#missing[@]}" = 0 ] || die "$name installed no ${missing[*]} in $prefix"
}

for recipe in "${recipes[@]}"; do
  IFS='|' read -r name package kind provides options <<<"$recipe"
  recipe_id=$(printf '%s|%s' "$recipe" "$toolchain_id" | sha256sum | cut -c1-16)
  stamp="$prefix/stamps/$name"

  if [ "$kind" = copy ]; then
    version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) ||
      die "$package is not installed: run scripts/setup.sh --windows"
    if is_current "$version"; then
      log "$name $version up to date"
    else
      # shellcheck disable=SC2086 # options are words by design
      copy_installed $options
      # shellcheck disable=SC2086
      check_installed "$name" $provides
      echo "$version $recipe_id" >"$stamp"
      log "$name $version copied"
    fi
    continue
  fi

  mapfile -t versions < <(source_versions "$package")
  if [ -z "${versions[0]:-}" ]; then
    die "no source package $package: is there a deb-src entry? run scripts/setup.sh --windows"
  fi
  if is_current "${versions[0]}"; then
    log "$name ${versions[0]} up to date"
    continue
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/pravik-windeps-$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  # The newest version first; a mirror may list a version it does not serve yet.
  version=""
  for v in "${versions[@]}"; do
    if is_current "$v"; then
      version=$v; break
    fi
    if fetch_source "$package" "$v"; then version=$v; break; fi
    log "$package $v could not be fetched, trying an older version"
  done
  [ -n "$version" ] || { cat fetch.log >&2; die "could not fetch the source package $package"; }
  if is_current "$version"; then
    log "$name $version up to date (newer ${versions[0]} not available)"
  else
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
    log "building $name $version"
    start=$(date +%s)
    rm -f "$stamp"
    if declare -F "before_$name" >/dev/null; then "before_$name" "$src" "$work/build"; fi
    # shellcheck disable=SC2086 # options are words by design
    if ! "build_$kind" "$src" "$work/build" $options >"$work/build.log" 2>&1; then
      tail -40 "$work/build.log" >&2
      die "building $name $version failed (log above)"
    fi
    # shellcheck disable=SC2086
    check_installed "$name" $provides
    echo "$version $recipe_id" >"$stamp"
    log "$name $version built in $(( $(date +%s) - start )) s"
  fi
  cd /
  rm -rf "$work"
  trap - EXIT
done
log "all libraries in $prefix"
