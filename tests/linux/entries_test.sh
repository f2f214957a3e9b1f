#!/usr/bin/env bash
# The file managers' entries as built: the freedesktop validator on every
# .desktop file, the Nemo action's keys, and the converter's path in each.
#   entries_test.sh ENTRIES_DIR CONVERTER_PATH
set -u
dir=$1 converter=$2
fail=0
bad() { echo "FAIL: $*"; fail=1; }

for entry in pravik-convert.desktop thunar-sendto.desktop; do
  out=$(desktop-file-validate "$dir/$entry" 2>&1) || bad "$entry: $out"
  [ -z "$out" ] || bad "$entry: validator says: $out"
done

# Dolphin's service menus are Type=Service with MimeType and Actions, a KDE
# form the freedesktop validator knows only for applications: exactly those
# two complaints are expected, nothing else.
out=$(desktop-file-validate "$dir/dolphin-servicemenu.desktop" 2>&1)
rest=$(printf '%s\n' "$out" | grep -v -E 'key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service"' | grep -v '^$')
[ -z "$rest" ] || bad "dolphin-servicemenu.desktop: $rest"

# Each entry starts the installed converter with the selected paths.
for entry in pravik-convert.desktop dolphin-servicemenu.desktop thunar-sendto.desktop pravik-convert.nemo_action; do
  grep -qxF "Exec=$converter %F" "$dir/$entry" || bad "$entry: no 'Exec=$converter %F'"
done
grep -qxF 'Name=Convert image(s)...' "$dir/dolphin-servicemenu.desktop" || bad "dolphin: item caption"
grep -qxF 'Name=Convert image(s)...' "$dir/thunar-sendto.desktop" || bad "thunar: item caption"

# The Nemo action: its own group and the keys Nemo needs; files only.
nemo=$dir/pravik-convert.nemo_action
[ "$(head -n1 "$nemo")" = "[Nemo Action]" ] || bad "nemo: first line is not [Nemo Action]"
for kv in 'Active=true' 'Name=Convert image(s)...' 'Selection=notnone' 'Extensions=nodirs;' 'Quote=double' 'Icon-Name=pravik-convert'; do
  grep -qxF "$kv" "$nemo" || bad "nemo: missing $kv"
done
if grep -v -E '^(\[Nemo Action\]|[A-Za-z-]+=.*|)$' "$nemo"; then bad "nemo: lines that are not key=value"; fi

# The application entry offers the converter for the formats it reads.
for mime in image/jpeg image/png image/gif image/bmp image/tiff application/pdf; do
  grep -q "^MimeType=.*$mime;" "$dir/pravik-convert.desktop" || bad "application entry: no $mime"
done
exit $fail
