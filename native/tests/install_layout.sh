#!/usr/bin/env bash
# The installed application folder, as `cmake --install` lays it out from a finished build: the
# executable and the dialogs module it loads from beside itself, its version, a desktop entry the
# desktop accepts, and the icons in their sizes.
# Usage: install_layout.sh BUILD_DIR VERSION DIALOG_MODULE
set -euo pipefail

build_dir=$1
version=$2
dialog_module=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A folder name with a blank, as a user's own folders often have.
app="$work/Quorbis App"
failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

cmake --install "$build_dir" --prefix "$app" >"$work/install.log" ||
  { cat "$work/install.log"; exit 1; }

[[ -x $app/quorbis && -f $app/quorbis ]] || fail "no executable quorbis in the folder"
[[ ! -e $app/quorbis-headless ]] || fail "the headless test core was installed"

# GTK and libcurl are loaded when first needed, not with the executable.
needed=$(readelf -d "$app/quorbis" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in libgtk-3 libgdk-3 libcurl; do
  ! grep -q "^$library" <<<"$needed" || fail "quorbis links $library: it would load on every start"
done
if [[ -f $app/$dialog_module ]]; then
  missing=$(ldd "$app/$dialog_module" | grep 'not found' || true)
  [[ -z $missing ]] || fail "the dialogs module needs what is not installed: $missing"
else
  fail "no dialogs module $dialog_module beside the executable"
fi
[[ $(<"$app/VERSION") == "$version" ]] || fail "VERSION holds '$(<"$app/VERSION")', not $version"

entry="$app/quorbis.desktop"
if [[ -f $entry ]]; then
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  grep -qxF "Exec=\"$app/quorbis\"" "$entry" || fail "the desktop entry does not start $app/quorbis"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f $icon ]] || fail "the desktop entry's icon $icon is not installed"
else
  fail "no desktop entry"
fi

for icon in 32x32:32 128x128:128 128x128@2x:256; do
  file="$app/icons/${icon%%:*}.png"
  size=${icon##*:}
  if [[ -f $file ]]; then
    actual=$(identify -format '%m %wx%h' "$file")
    [[ $actual == "PNG ${size}x${size}" ]] || fail "$file is $actual, not PNG ${size}x${size}"
  else
    fail "no icon $file"
  fi
done
[[ -s $app/icons/icon.ico ]] || fail "no icons/icon.ico"

if ((failures)); then
  find "$app" -print
  exit 1
fi
echo "the application folder is laid out"
