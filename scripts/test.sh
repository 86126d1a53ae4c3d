#!/usr/bin/env bash
# Builds the sanitized native build and the Windows build, then runs every
# test: native unit and end-to-end tests, the Windows unit tests under wine and
# the end-to-end tests against the .exe files under wine; then the native
# release build under valgrind and each fuzz target for 15 seconds. The remote
# cache's tests get a server of their own (scripts/nginx-up).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A cache of the user's own would change what the tests see.
unset QUARVEX_CACHE QUARVEX_REMOTE_CACHE

# One wine prefix and one test server of the remote cache for the whole run,
# started once and stopped at the end, however the run ends.
prefix_root=$(mktemp -d /tmp/quarvex-test-XXXXXX)
export QX_WINEPREFIX=$prefix_root/prefix
export QX_NGINX_DIR=$prefix_root/nginx
cleanup() {
  scripts/nginx-up --stop
  scripts/wine-up --stop
  rm -rf "$prefix_root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
echo "Creating the wine prefix for this run..."
scripts/wine-up
echo "Starting the remote cache's test server..."
scripts/nginx-up
# QX_TEST_HTTP and the others, which the unit tests read (natively and under
# wine, which passes them on).
source "$QX_NGINX_DIR/env"

cmake --preset windows
cmake --build --preset windows
cmake --preset dev
cmake --build --preset dev
# The whole release tree, as the README's install from source builds it: its
# optimiser warns where the others do not.
cmake --preset release
cmake --build --preset release

status=0
ctest --preset windows || status=1
ctest --preset dev || status=1
# Memcheck over the native release build, and each fuzz target briefly.
scripts/valgrind.sh || status=1
# cmake --install and the two release archives, their programs run unpacked.
scripts/test-packages.sh || status=1
scripts/fuzz.sh 15 || status=1
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed."
exit $status
