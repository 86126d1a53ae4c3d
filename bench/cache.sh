#!/usr/bin/env bash
# The cost of the cache's keys on both builds: bench/cache_bench.cc built in
# the release tree and run natively, and built in the Windows tree and run
# under wine (QX_WINEPREFIX, or a prefix of this run's own).
#
#   bench/cache.sh [MB of digest, default 512] [COMPILER, default ldc2 on PATH]
#                  [D SOURCES, default the druntime and Phobos of Debian's LDC]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
megabytes=${1:-512}
compiler=$(realpath "${2:-$(command -v ldc2 || true)}" 2>/dev/null || true)
sources=${3:-}
if [ -z "$sources" ]; then
  for candidate in /usr/lib/ldc/*/include/d; do [ -d "$candidate" ] && sources=$candidate && break; done
fi

# build PRESET: configures and builds the bench program, quietly unless it fails.
build() {
  local log
  log=$(mktemp)
  if ! { cmake --preset "$1" && cmake --build --preset "$1" --target cache_bench; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

build release
echo "== native (release)"
build/release/quarvex/cache_bench "$megabytes" "$compiler" ${sources:+"$sources"}

build windows
own_prefix=""
if [ -z "${QX_WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/qx-cache-bench-XXXXXX)
  export QX_WINEPREFIX=$own_prefix/prefix
  scripts/wine-up >/dev/null
  trap 'scripts/wine-up --stop; rm -rf "$own_prefix"' EXIT
fi
echo "== Windows (under wine)"
# wine sees the Linux root as drive Z:.
scripts/wine-run build/windows/quarvex/cache_bench.exe "$megabytes" "${compiler:+Z:${compiler//\//\\}}" \
  ${sources:+"Z:${sources//\//\\}"} | tr -d '\r'
