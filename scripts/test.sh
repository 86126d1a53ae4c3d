#!/usr/bin/env bash
# Builds the sanitized native build and the Windows build, then runs every
# test: native unit and end-to-end tests, the Windows unit tests under wine and
# the end-to-end tests against the .exe files under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

wineserver=/usr/lib/wine/wineserver
# One wine prefix for the whole run, created once and stopped at the end.
prefix_root=$(mktemp -d /tmp/quarvex-test-XXXXXX)
export QX_WINEPREFIX=$prefix_root/prefix
cleanup() {
  WINEPREFIX=$QX_WINEPREFIX $wineserver -k 2>/dev/null || true
  rm -rf "$prefix_root"
}
trap cleanup EXIT
echo "Creating the wine prefix for this run..."
scripts/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
# A server that wine starts on demand inherits the test programs' output pipes
# and keeps them open for seconds after each run; one persistent server,
# detached from every pipe, serves the whole run instead.
WINEPREFIX=$QX_WINEPREFIX $wineserver -w
(WINEPREFIX=$QX_WINEPREFIX setsid $wineserver -p </dev/null >/dev/null 2>&1 &)

cmake --preset windows
cmake --build --preset windows
cmake --preset dev
cmake --build --preset dev

status=0
ctest --preset windows || status=1
ctest --preset dev || status=1
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed."
exit $status
