#!/usr/bin/env bash
# Installs what the build and the tests need, builds the interface, embeds it and builds the
# native side. Safe to run again: every step is skipped when nothing changed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUORBIS_BUILD_DIR:-$ROOT/build/native}"
export QUORBIS_BUILD_DIR="$BUILD_DIR"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates iproute2
  libboost-dev nlohmann-json3-dev libsimdjson-dev libssl-dev libbrotli-dev libgtest-dev libgmock-dev libsqlite3-dev
  libx11-dev libxrandr-dev libgtk-3-dev
  libminizip-dev libicu-dev libsodium-dev libcurl4-openssl-dev libarchive-dev minisign ffmpeg unzip zip python3 xdg-utils libglib2.0-bin openssl
  nodejs npm
  chromium xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core desktop-file-utils
)

say() { printf '[setup] %s\n' "$*"; }

install_packages() {
  local missing=()
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # A machine may bring its own Node; only install Debian's when there is none.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for pkg in "${missing[@]}"; do [[ $pkg == nodejs || $pkg == npm ]] || kept+=("$pkg"); done
    missing=("${kept[@]}")
  fi
  if ((${#missing[@]})); then
    say "installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# The interface and the stand-ins in testing/ each have their own packages.
install_node_modules() {
  local dir stamp
  for dir in ui testing; do
    stamp="$ROOT/$dir/node_modules/.quorbis-lock"
    if [[ ! -f $stamp ]] || ! cmp -s "$ROOT/$dir/package-lock.json" "$stamp"; then
      say "npm ci in $dir"
      (cd "$ROOT/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$ROOT/$dir/package-lock.json" "$stamp"
    fi
  done
}

# One hash over everything the interface build reads: its sources, public files, page, configuration,
# locked packages and the build settings it shares with the native side (run.sh's own, when set).
ui_inputs_hash() {
  (
    cd "$ROOT"
    find ui/src ui/public -type f -print0 | sort -z | xargs -0 sha256sum
    sha256sum ui/index.html ui/package.json ui/package-lock.json ui/tsconfig*.json \
      ui/vite.config.ts "${QUORBIS_BUILD_SETTINGS_FILE:-native/manifest/build_settings.json}"
  ) | sha256sum | cut -d' ' -f1
}

# Skipped when the inputs are those of the last build: the output then stays untouched, so the
# native build has nothing to embed again either.
build_ui() {
  local stamp="$ROOT/ui/node_modules/.quorbis-ui-inputs" hash
  hash="$(ui_inputs_hash)"
  if [[ -f $ROOT/ui/dist/index.html && -f $stamp && $(<"$stamp") == "$hash" ]]; then
    say "the interface is up to date"
    return
  fi
  say "building the interface"
  rm -f "$stamp"
  (cd "$ROOT/ui" && npm run --silent build)
  printf '%s\n' "$hash" >"$stamp"
}

# Builds the given targets (default: everything, tests included).
build_native() {
  say "building the native side in $BUILD_DIR"
  # Both halves read the build settings named by QUORBIS_BUILD_SETTINGS_FILE (run.sh makes one for
  # this machine), else the shipped file; the cache is pointed back whenever that changes.
  local settings="${QUORBIS_BUILD_SETTINGS_FILE:-$ROOT/native/manifest/build_settings.json}"
  if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    cmake -S "$ROOT/native" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUORBIS_BUILD_SETTINGS_FILE="$settings" >/dev/null
  elif ! grep -qxF "QUORBIS_BUILD_SETTINGS_FILE:FILEPATH=$settings" "$BUILD_DIR/CMakeCache.txt"; then
    cmake -S "$ROOT/native" -B "$BUILD_DIR" -DQUORBIS_BUILD_SETTINGS_FILE="$settings" >/dev/null
  fi
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}

setup_all() {
  install_packages
  install_node_modules
  build_ui
  build_native "$@"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then setup_all; fi
