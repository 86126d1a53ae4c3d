#!/usr/bin/env bash
# quarvex with a real compiler that is not named dmd: with a PATH on which no
# folder holds a `dmd` (Debian's ldmd2 stays on it, and the C compiler that
# ldmd2 links with), it must find ldmd2 by itself, then
#  - build the example project and run the program it produced;
#  - build a small library with compileflag=-lib, in a folder whose path holds
#    a blank, and leave it at <project>/debug/<ouputfile>;
#  - build a program against that library and run it;
#  - build a program whose name holds a blank, and run it.
#   scripts/build-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when a dmd at the fixed fallback
# /usr/bin/dmd would be found first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=ldmd2-alone.sh
. "$root/scripts/ldmd2-alone.sh" "$1" "${2:-}" quarvex-ldmd2

# Runs quarvex with the configuration in the current folder; checks that it
# ended well and took ldmd2.
run_quarvex() {
  echo "== quarvex $1 in $PWD"
  local out status=0
  out=$("$quarvex" "$1") || status=$?
  printf '%s\n' "$out"
  if [ $status -ne 0 ]; then
    echo "quarvex ended with status $status" >&2
    exit 1
  fi
  if ! grep -qxF "Dmd.exe Path : \"$ldmd2\"" <<<"$out"; then
    echo "quarvex did not take $ldmd2" >&2
    exit 1
  fi
}

# Runs the program and compares what it prints.
expect_output() {
  echo "== $1"
  local out
  out=$("$1")
  printf '%s\n' "$out"
  if [ "$out" != "$2" ]; then
    echo "$1 printed something else than expected" >&2
    exit 1
  fi
}

rm -rf "$work/calc" "$work/math lib" "$work/app" "$work/blank"
cp -r "$root/examples/calc" "$work/calc"
cd "$work/calc"
run_quarvex calc.ini
expect_output "$work/calc/src/debug/calc" '1 + 2 = 3
7 * 6 = 42
10 - 4 / 2 = 8
built as the debug version'

lib="$work/math lib"
mkdir -p "$lib/source/mathx"
cat >"$lib/source/mathx/ops.d" <<'D'
module mathx.ops;

int twice(int x) { return 2 * x; }
D
printf 'compileflag=-lib\nouputfile=libmathx.a\n' >"$lib/lib.ini"
cd "$lib"
run_quarvex lib.ini
if [ ! -f "$lib/debug/libmathx.a" ] || [ -e "$lib/debug/debug" ]; then
  echo "the library is not at $lib/debug/libmathx.a:" >&2
  find "$lib" -name '*.a' >&2
  exit 1
fi

mkdir -p "$work/app"
cat >"$work/app/main.d" <<'D'
import std.stdio : writeln;
import mathx.ops : twice;

void main() { writeln("twice 21 = ", twice(21)); }
D
printf '%s\n' "compileflag=\"-I$lib/source\"" 'ouputfile=app' "libfiles=\"$lib/debug/libmathx.a\"" >"$work/app/app.ini"
cd "$work/app"
run_quarvex app.ini
expect_output "$work/app/debug/app" 'twice 21 = 42'

mkdir -p "$work/blank"
printf 'import std.stdio : writeln;\n\nvoid main() { writeln("named with a blank"); }\n' >"$work/blank/main.d"
printf 'outputfile=my app\n' >"$work/blank/blank.ini"
cd "$work/blank"
run_quarvex blank.ini
expect_output "$work/blank/debug/my app" 'named with a blank'
echo "Built with ldmd2 alone in $work"
