#!/usr/bin/env bash
# incremental=1 with the real compiler (ldmd2), in the situations where a
# record that judged files by size and modification time alone skipped a
# stale program, or built again for nothing:
#  - twenty edits, each followed at once by a build, which must compile, and
#    by a second run, which must skip; the program prints each edit's value;
#  - a module edited at the same size, its old time put back (touch -r): the
#    next run builds;
#  - an older copy put back with its time (cp -p) while the compiler runs:
#    the next run builds;
#  - a compiler (a wrapper of ldmd2) that edits a source while it compiles:
#    the next run builds;
#  - a dependency list cut short after a good build: no record is kept, and
#    the next run builds.
# After each of them, a run with nothing changed skips.
#   scripts/incremental-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when ldmd2 is not installed.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/quarvex-incremental-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
ldmd2=$(command -v ldmd2 || true)
if [ -z "$ldmd2" ]; then
  echo "skipped: ldmd2 not found (apt-get install ldc)"
  exit 77
fi

proj=$work/proj
rm -rf "$proj"
mkdir -p "$proj/bin"
cd "$proj"
# The compiler: ldmd2, then, while quarvex still waits for it, bin/hook when
# there is one.
cat >bin/dmd <<EOF
#!/bin/sh
'$ldmd2' "\$@" || exit \$?
if [ -f '$proj/bin/hook' ]; then . '$proj/bin/hook'; fi
EOF
chmod +x bin/dmd
printf 'dmdcmd=%s\nouputfile=app\nincremental=1\n' "$proj/bin/dmd" >build.ini
printf 'module app;\nimport core.stdc.stdio, value;\nvoid main() { printf("%%d\\n", value.value); }\n' >app.d
# Every value has three digits: an edit keeps the file's size.
set_value() { printf 'module value;\nenum value = %d;\n' "$1" >value.d; }

# check WANT VALUE: the run builds or skips as wanted, and the program
# prints what is wanted.
# shellcheck source=check-build.sh
. "$scripts/check-build.sh"

step="the first build"
set_value 100
check built 100
for ((i = 101; i <= 120; i++)); do
  step="edit $((i - 100)) of 20, built at once"
  set_value $i
  check built $i
  step="edit $((i - 100)) of 20, run again at once"
  check skipped $i
done

step="an edit at the same size with its old time put back"
cp -p value.d value.ref
set_value 201
touch -r value.ref value.d
check built 201
check skipped 201

step="an older copy put back with its time while the compiler runs"
cp -p value.d value.old
set_value 202
echo "cp -p '$proj/value.old' '$proj/value.d'" >bin/hook
check built 202
rm bin/hook
check built 201
check skipped 201

step="a source edited while the compiler runs"
set_value 300
echo "printf 'module value;\\nenum value = 301;\\n' >'$proj/value.d'" >bin/hook
check built 300
rm bin/hook
check built 301
check skipped 301

step="a dependency list cut short after a good build"
set_value 400
echo "truncate -s 60 '$proj/debug/quarvex/app/quarvex.deps'" >bin/hook
check built 400
rm bin/hook
if [ -e debug/quarvex/app/quarvex.done ]; then
  echo "FAILED ($step): a record was kept" >&2
  exit 1
fi
check built 400
check skipped 400
echo "All incremental cases with ldmd2 passed."
