#!/usr/bin/env bash
# Installs, builds and runs every test: native (ctest), interface unit tests, end to end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all

RESULTS="$BUILD_DIR/test-results"
mkdir -p "$RESULTS"
rm -f "$RESULTS"/*
failed=0

say "native tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300 \
  --output-junit "$RESULTS/native.xml" || failed=1

say "interface unit tests"
(cd "$ROOT/ui" && npx vitest run --reporter=default --reporter=json \
  --outputFile.json="$RESULTS/unit.json") || failed=1

say "end-to-end tests"
(cd "$ROOT/ui" && npx vitest run --config vitest.e2e.config.ts --reporter=default --reporter=json \
  --outputFile.json="$RESULTS/e2e.json") || failed=1

# One closing line over all three runners.
node "$ROOT/scripts/summarise-tests.mjs" "$RESULTS" || failed=1
exit $failed
