#!/usr/bin/env bash
# The main job: builds both tools (native release and Windows .exe), runs
# wrapgen on the bundled sample declaration module, and builds and runs the
# bundled example D project with quarvex and a real D compiler; ends by
# making the two release archives and printing their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target quarvex wrapgen
cmake --preset windows
cmake --build --preset windows --target quarvex wrapgen

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/wrapgen"
cp examples/wrapgen/winapi.d "$demo/wrapgen/"
echo "== wrapgen on examples/wrapgen/winapi.d"
(cd "$demo/wrapgen" && ../../release/wrapgen/wrapgen)
echo "== $demo/wrapgen/winapi2.d"
cat "$demo/wrapgen/winapi2.d"
echo
scripts/build-example.sh build/release/quarvex/quarvex "$demo"
echo
echo "Windows programs: build/windows/quarvex/quarvex.exe and build/windows/wrapgen/wrapgen.exe"
echo
echo "== release archives"
scripts/package.sh
