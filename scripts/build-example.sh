#!/usr/bin/env bash
# Builds the example D project with quarvex and a real compiler (Debian's
# ldmd2, which takes dmd's switches, reached through a `dmd` link on PATH),
# debug and then release, runs the program each build produced and checks what
# it prints.
#   scripts/build-example.sh QUARVEX_BINARY [WORK_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/quarvex-example-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
compiler=$(command -v ldmd2 || true)
[ -n "$compiler" ] || { echo "ldmd2 not found: apt-get install ldc" >&2; exit 1; }

rm -rf "$work/calc" "$work/bin"
cp -r "$root/examples/calc" "$work/calc"
mkdir -p "$work/bin"
ln -s "$compiler" "$work/bin/dmd"
export PATH="$work/bin:$PATH"

expected='1 + 2 = 3
7 * 6 = 42
10 - 4 / 2 = 8'
cd "$work/calc"
for build in debug release; do
  config=calc.ini
  [ $build = release ] && config=calc-release.ini
  echo "== quarvex $config"
  status=0
  "$quarvex" "$config" || status=$?
  if [ $status -ne 0 ]; then
    echo "quarvex ended with status $status" >&2
    exit 1
  fi
  program="$work/calc/src/$build/calc"
  echo "== $program"
  out=$("$program")
  printf '%s\n' "$out"
  want=$expected
  [ $build = debug ] && want="$expected
built as the debug version"
  if [ "$out" != "$want" ]; then
    echo "the $build program printed something else than expected" >&2
    exit 1
  fi
done
echo "Example built and run in $work/calc"
