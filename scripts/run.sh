#!/usr/bin/env bash
# Installs, builds and starts Quorbis (under Xvfb when there is no display).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all quorbis

# The default build talks to local stand-ins for the outside services; start them beside the app.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
say "starting the analytics stand-in on 127.0.0.1:17350"
node "$ROOT/testing/analytics-sink/server.mjs" 17350 >/dev/null 2>&1 &
pids+=($!)

if [[ -z ${DISPLAY:-} ]]; then
  say "no display found: starting the app under Xvfb on :99 (a virtual screen nobody sees)"
  Xvfb :99 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:99
  sleep 1
fi
"$BUILD_DIR/quorbis"
