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
