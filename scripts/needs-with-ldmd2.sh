#!/usr/bin/env bash
# needs with the real compiler (ldmd2): the program shop needs the library
# render, which needs the library geometry, which the program needs as well
# (a diamond), each in a folder of its own, each with incremental=1. Runs of
# the program's file alone, from its folder:
#  - the first builds geometry, render and the program, in that order, each
#    once, and the program runs;
#  - with nothing changed, each of the three prints its own
#    `Nothing changed since the last build`;
#  - after an edit of render, render is built again and the program relinked,
#    geometry skipped; the program shows the edit;
#  - after an edit of geometry, all three are built (render imports it); the
#    program shows that edit too;
#  - then nothing changed again.
# Then side by side: a program that needs two libraries, left and right,
# which both need a third, base (another diamond), with jobs=2: left and
# right build at the same time (the compiler of each, ldmd2 behind a
# stand-in, starts only once the other's has started too), each printing its
# lines while it compiles, and the lines of each come whole, left's first.
#   scripts/needs-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when a dmd at the fixed fallback
# /usr/bin/dmd would be found first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=ldmd2-alone.sh
. "$root/scripts/ldmd2-alone.sh" "$1" "${2:-}" quarvex-needs

shop=$work/shop
rm -rf "$shop"
mkdir -p "$shop/geometry" "$shop/render" "$shop/app"
cat >"$shop/geometry/lib.ini" <<'EOF'
compileflag=-lib -I..
ouputfile=geometry
incremental=1
EOF
cat >"$shop/render/lib.ini" <<'EOF'
compileflag=-lib -I..
ouputfile=render
incremental=1
needs=../geometry/lib.ini
EOF
cat >"$shop/app/build.ini" <<'EOF'
ouputfile=shop
compileflag=-I..
libfiles=../render/debug/render.a ../geometry/debug/geometry.a
incremental=1
needs=../render/lib.ini ../geometry/lib.ini
EOF
area() {
  printf 'module geometry.shapes;\nstruct Square { int side; int area() const { return %s; } }\n' "$1" \
    >"$shop/geometry/shapes.d"
}
canvas() {
  printf 'module render.canvas;\nimport geometry.shapes;\nstring draw(Square s) { import std.format : format; return format("%s %%d", s.area); }\n' \
    "$1" >"$shop/render/canvas.d"
}
cat >"$shop/app/main.d" <<'EOF'
import std.stdio, geometry.shapes, render.canvas;
void main() { writeln(draw(Square(3))); }
EOF

fail() {
  echo "FAILED ($step): $*" >&2
  exit 1
}

# What a run did: its Building lines, then, in the order the builds ended,
# each project and whether it was built or skipped.
summary() {
  awk -v prefix="Quit now, files are generated in $shop/" '
    /^Building / { print; next }
    $0 == "Nothing changed since the last build" { skipped = 1; next }
    index($0, prefix) == 1 {
      dir = substr($0, length(prefix) + 1); sub(/\/debug$/, "", dir)
      print dir ": " (skipped ? "skipped" : "built"); skipped = 0
    }
  '
}

# run EXPECTED_SUMMARY PROGRAM_OUTPUT: quarvex build.ini in the program's
# folder, which must end well with ldmd2 and do what the summary says; then
# the program, which must print its output.
run() {
  echo "== $step"
  local out status=0 got
  out=$(cd "$shop/app" && "$quarvex" build.ini) || status=$?
  printf '%s\n' "$out"
  [ $status -eq 0 ] || fail "quarvex ended with status $status"
  [ "$(grep -cxF "Dmd.exe Path : \"$ldmd2\"" <<<"$out")" -eq 3 ] || fail "not every build took $ldmd2"
  got=$(summary <<<"$out")
  [ "$got" = "$1" ] || fail "the run did this:
$got
and not this:
$1"
  got=$("$shop/app/debug/shop")
  [ "$got" = "$2" ] || fail "the program printed '$got', not '$2'"
}

# The summary of a run of the three: what became of geometry, render and
# the program, each needed build's lines under the line that names it.
built() {
  printf 'Building ../geometry/lib.ini first\ngeometry: %s\nBuilding ../render/lib.ini first\nrender: %s\napp: %s' \
    "$1" "$2" "$3"
}

step="the first run"
area 'side * side'
canvas 'square of area'
run "$(built built built built)" 'square of area 9'

step="nothing changed"
run "$(built skipped skipped skipped)" 'square of area 9'

step="render edited"
canvas 'a square of area'
run "$(built skipped built built)" 'a square of area 9'

step="geometry edited"
area '2 * side * side'
run "$(built built built built)" 'a square of area 18'

step="nothing changed again"
run "$(built skipped skipped skipped)" 'a square of area 18'

echo "needs built geometry, render and shop in order, each once a run, and skipped what had not changed"

step="side by side"
echo "== $step"
pair=$work/pair
rm -rf "$pair"
mkdir -p "$pair/base" "$pair/left" "$pair/right" "$pair/app" "$pair/started"
cat >"$pair/base/lib.ini" <<'EOF'
compileflag=-lib -I..
ouputfile=base
EOF
printf 'module base.core;\nlong spin(long n) { long s; foreach (i; 0 .. n) s += i %% 7; return s; }\n' \
  >"$pair/base/core.d"
for side in left right; do
  other=$([ $side = left ] && echo right || echo left)
  # ldmd2 behind a stand-in of the same name, which waits up to 30 s for the
  # other library's compiler to have started.
  mkdir -p "$pair/wrap/$side"
  cat >"$pair/wrap/$side/ldmd2" <<EOF
#!/bin/sh
touch "$pair/started/$side"
i=0
while [ ! -e "$pair/started/$other" ]; do
  i=\$((i + 1))
  [ \$i -le 300 ] || { echo "$other did not build beside $side" >&2; exit 1; }
  sleep 0.1
done
exec "$ldmd2" "\$@"
EOF
  chmod +x "$pair/wrap/$side/ldmd2"
  cat >"$pair/$side/lib.ini" <<EOF
dmdcmd=$pair/wrap/$side/ldmd2
compileflag=-lib -I.. -version=Part
ouputfile=$side
needs=../base/lib.ini
EOF
  # Three lines while it compiles, with work at compile time between them;
  # the program, which imports it, does neither.
  {
    printf 'module %s.part;\nimport base.core;\nversion (Part) {\n' $side
    for n in 1 2 3; do
      printf 'pragma(msg, "%s %s");\nenum long work%s = spin(1_000_000);\n' $side $n $n
    done
    printf '}\nlong %sValue() { version (Part) return work1 + work2 + work3; else return 0; }\n' $side
  } >"$pair/$side/part.d"
done
cat >"$pair/app/build.ini" <<'EOF'
ouputfile=pair
compileflag=-I..
libfiles=../left/debug/left.a ../right/debug/right.a ../base/debug/base.a
jobs=2
needs=../left/lib.ini ../right/lib.ini
EOF
cat >"$pair/app/main.d" <<'EOF'
import std.stdio, left.part, right.part;
void main() { writeln(leftValue() == rightValue() ? "same" : "different"); }
EOF
status=0
out=$(cd "$pair/app" && "$quarvex" build.ini) || status=$?
printf '%s\n' "$out"
[ $status -eq 0 ] || fail "quarvex ended with status $status"
[ -e "$pair/started/left" ] && [ -e "$pair/started/right" ] || fail "left and right did not build with the stand-in"
got=$(grep -E '^(Building |left [123]$|right [123]$)' <<<"$out")
want="Building ../base/lib.ini first
Building ../left/lib.ini first
left 1
left 2
left 3
Building ../right/lib.ini first
right 1
right 2
right 3"
[ "$got" = "$want" ] || fail "the lines came so:
$got
and not so:
$want"
got=$("$pair/app/debug/pair")
[ "$got" = same ] || fail "the program printed '$got', not 'same'"
echo "needs built left and right side by side, each one's lines whole and in order"
