#!/usr/bin/env bash
# Installs, builds and starts Quorbis (under Xvfb when there is no display).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# The address this machine has on its network: a routing look-up, nothing is sent. Phones on the
# same network reach the signaling stand-in there; without one, loopback only.
lan_address() {
  local address
  address="$(ip -4 -o route get 192.0.2.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p')"
  [[ -n $address ]] || address="$(hostname -I 2>/dev/null | awk '{print $1}')"
  [[ $address =~ ^[0-9]+(\.[0-9]+){3}$ && $address != 127.* ]] || address=127.0.0.1
  printf '%s\n' "$address"
}

# This build names the signaling stand-in at that address and accepts its self-made certificate.
install_packages
LAN="$(lan_address)"
SIGNALING_CERTS="$ROOT/build/signaling"
export QUORBIS_BUILD_SETTINGS_FILE="$ROOT/build/run-settings.json"
SIGNALING_ORIGIN="$(node "$ROOT/testing/signaling/machine-settings.mjs" --host "$LAN" \
  --cert-dir "$SIGNALING_CERTS" --out "$QUORBIS_BUILD_SETTINGS_FILE")"
setup_all quorbis

# The default build talks to local stand-ins for the outside services; start them beside the app.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
say "starting the analytics stand-in on 127.0.0.1:17350"
node "$ROOT/testing/analytics-sink/server.mjs" 17350 >/dev/null 2>&1 &
pids+=($!)
hosts=(--host 127.0.0.1)
[[ $LAN == 127.0.0.1 ]] || hosts+=(--host "$LAN")
say "starting the signaling stand-in at $SIGNALING_ORIGIN (phones: accept its certificate once)"
node "$ROOT/testing/signaling/server.mjs" --settings "$QUORBIS_BUILD_SETTINGS_FILE" "${hosts[@]}" \
  --cert-dir "$SIGNALING_CERTS" >"$ROOT/build/signaling.log" 2>&1 &
pids+=($!)

if [[ -z ${DISPLAY:-} ]]; then
  say "no display found: starting the app under Xvfb on :99 (a virtual screen nobody sees)"
  Xvfb :99 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:99
  sleep 1
fi
"$BUILD_DIR/quorbis"
