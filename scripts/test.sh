#!/usr/bin/env bash
# Installs, builds and runs every test: native (ctest), interface unit tests, end to end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all

failed=0
summary=()

say "native tests"
if ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300 | tee "$BUILD_DIR/ctest.log"; then
  summary+=("native: passed")
else
  failed=1
  summary+=("native: FAILED")
fi

say "interface unit tests"
if (cd "$ROOT/ui" && npx vitest run); then
  summary+=("interface unit: passed")
else
  failed=1
  summary+=("interface unit: FAILED")
fi

say "end-to-end tests"
if (cd "$ROOT/ui" && npx vitest run --config vitest.e2e.config.ts); then
  summary+=("end to end: passed")
else
  failed=1
  summary+=("end to end: FAILED")
fi

printf '%s\n' "${summary[@]}"
exit $failed
