# shellcheck shell=bash
# Sourced by the quarvex benchmarks as `. common.sh "$@" -- TOOL...`: sets repo,
# qx (the quarvex binary, first argument) and fake (the fake compiler, second
# argument), and stops when a binary or one of the tools is missing.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
given=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do given+=("$1"); shift; done
[ $# -gt 0 ] && shift
qx=$(realpath -m "${given[0]:-$repo/build/release/quarvex/quarvex}")
fake=$(realpath -m "${given[1]:-$repo/build/release/tests/fakedmd}")
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine python3 g++)" >&2; exit 1; }
done
for f in "$qx" "$fake"; do
  [[ -x $f ]] || { echo "not found: $f (build: cmake --preset release && cmake --build --preset release --target quarvex fakedmd)" >&2; exit 1; }
done
