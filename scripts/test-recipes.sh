#!/usr/bin/env bash
# The README's recipes, as the README writes them: every configuration block
# that follows a `<!-- recipe: FILE [windows|linux] -->` line is taken from
# README.md itself, saved as FILE in a fresh workspace beside the sources made
# here, and built by quarvex with ldmd2 from the folder the recipe names; each
# program built is run. Checked besides:
#  - every recipe block of the README is used here, so none goes untried;
#  - a Windows block differs from its Linux twin in library names alone
#    (`.lib` for `.a`);
#  - no run names an unknown key, an on/off value or an exclusion that does
#    nothing, and each takes ldmd2;
#  - started from another folder, the repository recipe stops at its subdir;
#  - a program's file that needs libraries builds them first, in the same
#    run, each once.
#   scripts/test-recipes.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when a dmd at the fixed fallback
# /usr/bin/dmd would be found first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readme=$root/README.md
# shellcheck source=ldmd2-alone.sh
. "$root/scripts/ldmd2-alone.sh" "$1" "${2:-}" quarvex-recipes

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# block NAME [TAG]: the indented block after the recipe line of NAME (and
# TAG, "windows" or "linux"; none for a block that holds on both), without
# its indent (a blank line inside it, which means nothing in a configuration
# file, dropped).
block() {
  awk -v want="<!-- recipe: $1${2:+ $2} -->" '
    $0 == want { found = 1; inside = 0; next }
    found && !inside && /^$/ { next }
    found && /^    / { inside = 1; print substr($0, 5); next }
    found && inside && /^$/ { next }
    found { exit }
  ' "$readme"
}

# Every recipe line of the README: NAME and TAG, one a line.
mapfile -t recipes < <(sed -n 's/^<!-- recipe: \(.*\) -->$/\1/p' "$readme")
[ ${#recipes[@]} -gt 0 ] || fail "README.md holds no recipe"
declare -A used=()

# recipe NAME: saves the block of NAME (its Linux one, where there are two)
# as $work/NAME.
recipe() {
  local tag= text
  if printf '%s\n' "${recipes[@]}" | grep -qxF "$1 linux"; then tag=linux; fi
  text=$(block "$1" $tag)
  [ -n "$text" ] || fail "README.md has no recipe block for $1"
  mkdir -p "$(dirname "$work/$1")"
  printf '%s\n' "$text" >"$work/$1"
  used["$1${tag:+ $tag}"]=1
  if [ "$tag" = linux ]; then
    [ "$(block "$1" windows | sed 's/\.lib\b/.a/g')" = "$text" ] ||
      fail "the Windows recipe $1 differs from the Linux one in more than library names"
    used["$1 windows"]=1
  fi
}

# build FOLDER FILE: runs quarvex FILE in $work/FOLDER; it must end well,
# take ldmd2 and name nothing in the file as a mistake. Its output stays in
# $out.
build() {
  echo "== quarvex $2 in $1"
  local status=0
  out=$(cd "$work/$1" && "$quarvex" "$2") || status=$?
  printf '%s\n' "$out"
  [ $status -eq 0 ] || fail "quarvex $2 in $1 ended with status $status"
  grep -qxF "Dmd.exe Path : \"$ldmd2\"" <<<"$out" || fail "quarvex $2 in $1 did not take $ldmd2"
  if grep -E "unknown key|is neither 1 nor true|matched nothing" <<<"$out"; then
    fail "quarvex $2 in $1 names a mistake in the recipe"
  fi
}

# built_first FILE...: the last build built these needed files first, in
# this order, each once, and nothing else.
built_first() {
  local want=
  [ $# -eq 0 ] || want=$(printf 'Building %s first\n' "$@")
  [ "$(grep '^Building ' <<<"$out")" = "$want" ] || fail "the last build did not build first: $*"
}

# expect PROGRAM OUTPUT: runs the program; it must end well and print OUTPUT.
expect() {
  echo "== $1"
  local out status=0
  out=$("$work/$1") || status=$?
  printf '%s\n' "$out"
  [ $status -eq 0 ] || fail "$1 ended with status $status"
  [ "$out" = "$2" ] || fail "$1 printed something else than: $2"
}

# write_source FILE TEXT: writes a source of the recipes' projects.
write_source() {
  mkdir -p "$(dirname "$work/$1")"
  printf '%s\n' "$2" >"$work/$1"
}

rm -rf "${work:?}"/{repo,hello,probe,mathx,calc,report,common,shop,textkit,wordcount,ci,ci-cache,shout,caps,dubhome}

# Where to run quarvex from.
recipe repo/build.ini
write_source repo/src/app.d 'import std.stdio; void main() { writeln("built from src"); }'
# Walked, these would give a second main.
write_source repo/tools/gen.d 'void main() {}'
write_source repo/docs/example.d 'void main() {}'
build repo build.ini
expect repo/src/debug/app 'built from src'
echo "== quarvex ../build.ini in repo/src"
status=0
out=$(cd "$work/repo/src" && "$quarvex" ../build.ini) || status=$?
printf '%s\n' "$out"
[ $status -eq 3 ] && grep -qxF "$work/repo/src/src: file not found" <<<"$out" ||
  fail "started in repo/src, the repository recipe did not stop at its subdir"

# A program.
recipe hello/build.ini
write_source hello/app.d 'import std.stdio, greet; void main() { writeln(greeting("hello")); }'
write_source hello/lib/greet.d 'module greet; string greeting(string who) { return who ~ ", world"; }'
build hello build.ini
expect hello/debug/hello 'hello, world'

# Switches of your own: a release build with a version of its own.
recipe probe/release.ini
write_source probe/app.d 'import std.stdio;
void main() { version (Trace) writeln("trace on"); debug writeln("debug build"); writeln("probe"); }'
build probe release.ini
grep -qxF "Build release version" <<<"$out" || fail "probe/release.ini did not build the release version"
expect probe/release/probe 'trace on
probe'

# A library and a program linked against it; the program's unit tests.
recipe mathx/lib.ini
write_source mathx/source/mathx/ops.d 'module mathx.ops;
int twice(int x) { return 2 * x; }
unittest { assert(twice(21) == 42); }'
recipe calc/build.ini
write_source calc/app.d 'import std.stdio, calc.eval; void main() { writeln("2 * (3 + 4) = ", eval(3, 4)); }'
write_source calc/calc/eval.d 'module calc.eval;
import mathx.ops;
int eval(int a, int b) { return twice(a + b); }
unittest { assert(eval(1, 2) == 6); }'
# It says so when it is in a program.
write_source calc/calc/eval_test.d 'module calc.eval_test;
import calc.eval;
shared static this() { import std.stdio : writeln; writeln("with the test module"); }
unittest { assert(eval(0, 0) == 0); }'
# The program's file builds the library first.
build calc build.ini
built_first ../mathx/lib.ini
[ -f "$work/mathx/debug/mathx.a" ] && [ ! -e "$work/mathx/debug/debug" ] ||
  fail "the library is not at mathx/debug/mathx.a"
expect calc/debug/calc '2 * (3 + 4) = 14'
build mathx lib.ini
[ -f "$work/mathx/debug/mathx.a" ] && [ ! -e "$work/mathx/debug/debug" ] ||
  fail "the library is not at mathx/debug/mathx.a"
recipe calc/tests.ini
build calc tests.ini
built_first ../mathx/lib.ini
expect calc/debug/calc-tests 'with the test module'
[ -x "$work/calc/debug/calc" ] || fail "the tests' build took the program away"

# A library and its tests in one output directory.
recipe mathx/tests.ini
build mathx tests.ini
expect mathx/debug/mathx-tests ''
[ -f "$work/mathx/debug/mathx.a" ] || fail "the library's tests took the library away"

# Import paths and string imports.
recipe report/build.ini
write_source common/textutil/table.d 'module textutil.table;
string row(string a, int b) { import std.conv : to; return a ~ " | " ~ b.to!string; }'
write_source report/app.d 'import std.stdio, textutil.table;
void main() { write(import("banner.txt")); writeln(row("modules", 2)); }'
write_source report/views/banner.txt '== report =='
write_source report/views/template.d 'this is text, not D'
build report build.ini
expect report/debug/report '== report ==
modules | 2'

# Several packages.
recipe shop/geometry/lib.ini
recipe shop/render/lib.ini
recipe shop/app/build.ini
write_source shop/geometry/shapes.d 'module geometry.shapes;
struct Square { int side; int area() const { return side * side; } }'
write_source shop/render/canvas.d 'module render.canvas;
import geometry.shapes;
string draw(Square s) { import std.format : format; return format("square of area %d", s.area); }'
write_source shop/app/main.d 'import std.stdio, geometry.shapes, render.canvas;
void main() { writeln(draw(Square(3))); }'
# One run of the program's file builds both libraries, geometry once and
# first, under the name render's needs line gives it.
build shop/app build.ini
built_first ../geometry/lib.ini ../render/lib.ini
expect shop/app/debug/shop 'square of area 9'
build shop/render lib.ini
built_first ../geometry/lib.ini
build shop/geometry lib.ini
built_first

# A dub-style layout: each package's modules below its source folder, the
# library beside the program.
recipe textkit/lib.ini
recipe wordcount/build.ini
write_source textkit/source/textkit/words.d 'module textkit.words;
size_t count(string text) { import std.array : split; return text.split.length; }'
write_source wordcount/source/wordcount/app.d 'module wordcount.app;
import std.stdio, textkit.words;
void main() { writeln(count("one two three"), " words"); }'
# Outside source: walked, these would give a second main.
write_source textkit/examples/demo.d 'void main() {}'
write_source wordcount/tests/check.d 'void main() {}'
build wordcount build.ini
built_first ../../textkit/lib.ini
[ -f "$work/textkit/source/debug/textkit.a" ] || fail "the library is not at textkit/source/debug/textkit.a"
expect wordcount/source/debug/wordcount '3 words'

# A dub project: the program and the library it needs, from their recipes
# alone, with dub's own settings below a home of this run's own.
recipe shout/build.ini
write_source shout/dub.json '{"name": "shout", "targetType": "executable", "dependencies": {"caps": {"path": "../caps"}}}'
write_source shout/source/app.d 'import std.stdio, caps.upper; void main() { writeln(upper("built from the recipe")); }'
write_source caps/dub.json '{"name": "caps", "targetType": "library"}'
write_source caps/source/caps/upper.d 'module caps.upper; string upper(string s) { import std.uni : toUpper; return s.toUpper; }'
if command -v dub >/dev/null; then
  mkdir -p "$work/dubhome"
  HOME=$work/dubhome build shout build.ini
  grep -qxF "Package caps ~master: 1 sources" <<<"$out" && grep -qxF "Package shout ~master: 1 sources" <<<"$out" ||
    fail "the dub project's packages were not named"
  expect shout/shout 'BUILT FROM THE RECIPE'
else
  echo "== (dub not found: the dub recipe is not built)"
fi

# The CI recipe: two jobs check out into the same folder in turn, with the
# cache folder in their environment; the second takes every group from it.
rm -rf "$work/ci" "$work/ci-cache"
for job in 1 2; do
  rm -rf "$work/ci"
  recipe ci/build.ini
  write_source ci/app.d 'import std.stdio, parts.p1; void main() { writeln("part ", p1()); }'
  for ((i = 1; i <= 60; i++)); do
    write_source "ci/parts/p$i.d" "module parts.p$i; int p$i() { return $i; }"
  done
  QUARVEX_CACHE=$work/ci-cache build ci build.ini
  expect ci/debug/app 'part 1'
  found=$(sed -n 's/^Cache: \([0-9]*\) of \([0-9]*\) groups found in .*/\1 \2/p' <<<"$out")
  read -r hits groups <<<"$found"
  if [ "$job" = 1 ]; then want=0; else want=$groups; fi
  [ -n "$found" ] && [ "$hits" = "$want" ] || fail "CI job $job found '$found' groups in the cache"
done

for r in "${recipes[@]}"; do
  [ -n "${used[$r]:-}" ] || fail "the README recipe '$r' is not tried here"
done
echo "All ${#recipes[@]} README recipes built and ran with ldmd2 in $work"
