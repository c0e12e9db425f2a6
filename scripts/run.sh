#!/usr/bin/env bash
# Installs, builds and starts Quorbis (under Xvfb when there is no display).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all

if [[ -z ${DISPLAY:-} ]]; then
  say "no display found: starting the app under Xvfb on :99 (a virtual screen nobody sees)"
  Xvfb :99 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
"$BUILD_DIR/quorbis"
