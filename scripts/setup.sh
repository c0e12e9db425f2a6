#!/usr/bin/env bash
# Installs what the build and the tests need, builds the interface, embeds it and builds the
# native side. Safe to run again: every step is skipped when nothing changed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUORBIS_BUILD_DIR:-$ROOT/build/native}"
export QUORBIS_BUILD_DIR="$BUILD_DIR"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost-dev nlohmann-json3-dev libssl-dev libbrotli-dev libgtest-dev libgmock-dev libsqlite3-dev
  libx11-dev libxrandr-dev
  libminizip-dev libicu-dev libsodium-dev libcurl4-openssl-dev libarchive-dev minisign ffmpeg unzip zip xdg-utils libglib2.0-bin openssl
  nodejs npm
  chromium xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core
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

build_ui() {
  say "building the interface"
  (cd "$ROOT/ui" && npm run --silent build)
}

# Builds the given targets (default: everything, tests included).
build_native() {
  say "building the native side in $BUILD_DIR"
  if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    cmake -S "$ROOT/native" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
