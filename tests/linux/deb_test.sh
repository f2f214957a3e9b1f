#!/usr/bin/env bash
# The Debian package as a user meets it: built from this build, installed
# with dpkg, every file in place, a conversion through the installed
# programs, removed with dpkg, nothing left behind.
#   deb_test.sh BUILD_DIR
# Exit 77 (skipped) when not root or when the package is already installed.
set -uo pipefail
build=$1
if [ "$(id -u)" != 0 ]; then echo "skipped: installing a package needs root"; exit 77; fi
if [ "$(dpkg-query -W -f='${Status}' pravik-convert 2>/dev/null)" = "install ok installed" ]; then
  echo "skipped: pravik-convert is installed on this machine; the test would replace it"; exit 77
fi
work=$(mktemp -d)
trap 'dpkg -r pravik-convert >/dev/null 2>&1; rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
# dpkg waits for nobody: another installation holding its lock is retried.
dpkg_retry() {
  for _ in $(seq 30); do
    out=$(dpkg "$@" 2>&1) && return 0
    grep -q "lock" <<<"$out" || { echo "$out"; return 1; }
    sleep 2
  done
  echo "$out"; return 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libnautilus-extension4 libjpeg62-turbo libpng16-16 libavformat libgdcm libheif libjxl libraw; do
  grep -q "$lib" <<<"$depends" || bad "Depends lacks $lib: $depends"
done

# What the package holds, and which of its folders exist before it comes.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {sub(/^\./, "", $6); print $6}')
mapfile -t dirs < <(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6}')
new_dirs=()
for d in "${dirs[@]}"; do [ -d "$d" ] || new_dirs+=("$d"); done
for f in "${files[@]}"; do [ ! -e "$f" ] || bad "$f exists before the package is installed"; done

dpkg_retry -i "$deb" || { echo "dpkg -i failed"; exit 1; }
for f in "${files[@]}"; do [ -f "$f" ] || bad "$f not installed"; done
bindir=$(printf '%s\n' "${files[@]}" | sed -n 's|/pravik-convert$||p')
ext=$(printf '%s\n' "${files[@]}" | grep '/nautilus/extensions-4/.*\.so$')
[ -n "$ext" ] || bad "no GNOME Files extension in the package"
for entry in applications/pravik-convert.desktop kio/servicemenus/pravik-convert.desktop \
             Thunar/sendto/pravik-convert.desktop nemo/actions/pravik-convert.nemo_action \
             icons/hicolor/scalable/apps/pravik-convert.svg icons/hicolor/48x48/apps/pravik-convert.png; do
  printf '%s\n' "${files[@]}" | grep -q "/share/$entry\$" || bad "no $entry"
done
# The extension names the installed converter.
grep -qa "$bindir/PravikConvert" "$ext" || bad "the extension does not start $bindir/PravikConvert"

# A conversion through the installed command line: a small PPM to PNG.
printf 'P6\n2 1\n255\n\377\0\0\0\377\0' >"$work/in.ppm"
mkdir "$work/out"
"$bindir/pravik-convert" -f png -o "$work/out" "$work/in.ppm" >"$work/cli.log" 2>&1 || bad "pravik-convert failed: $(cat "$work/cli.log")"
[ "$(head -c 8 "$work/out/in.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || bad "no PNG written"
"$bindir/pravik-convert" --info "$work/out/in.png" | grep -qi png || bad "the written PNG does not read back"
# The large libraries come through the package's modules, loaded by the
# first file that needs them: an AVIF written and read back.
"$bindir/pravik-convert" -f avif -o "$work/out" "$work/in.ppm" >"$work/cli.log" 2>&1 || bad "AVIF not written: $(cat "$work/cli.log")"
LD_DEBUG=files "$bindir/pravik-convert" --info "$work/out/in.avif" 2>"$work/ld.log" | grep -qi avif || bad "the written AVIF does not read back"
module=$(printf '%s\n' "${files[@]}" | grep '/pravik-heif\.so$')
[ -n "$module" ] || bad "no HEIF module in the package"
grep -qF "file=$module " "$work/ld.log" || bad "the installed $module was not the one loaded"
# The installed window: no files, no window; with a file it opens and waits.
mkdir -m 700 "$work/run"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" timeout 20 "$bindir/PravikConvert"
[ $? = 0 ] || bad "PravikConvert without files did not end at once"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" timeout 3 "$bindir/PravikConvert" "$work/in.ppm"
[ $? = 124 ] || bad "PravikConvert with a file did not stay open"

dpkg_retry -r pravik-convert || bad "dpkg -r failed"
for f in "${files[@]}"; do [ ! -e "$f" ] || bad "$f left after removal"; done
for d in "${new_dirs[@]}"; do [ ! -e "$d" ] || bad "folder $d left after removal"; done
status=$(dpkg-query -W -f='${Status}' pravik-convert 2>/dev/null)
case "$status" in ""|"unknown ok not-installed"|"deinstall ok not-installed") ;; *) bad "dpkg still knows the package: $status" ;; esac
[ $fail = 0 ] && echo "package installed, used and removed cleanly"
exit $fail
