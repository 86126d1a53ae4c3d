#!/usr/bin/env bash
# Builds a generated project of COUNT small modules (default 2000) with
# quarvex and a real compiler (Debian's ldmd2, reached through a `dmd` link on
# PATH) while the argument space is forced small (`ulimit -s 512`, which makes
# it 128 KiB): the command line does not fit, so quarvex passes the arguments
# through its response file. Checks that the compiler indeed could not have
# been started with them on its command line, that the program it built runs
# and prints the sum that every module adds to, and that the response file
# lists every module.
#   scripts/build-many-modules.sh QUARVEX_BINARY [WORK_FOLDER] [COUNT]
set -euo pipefail
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/quarvex-many-XXXXXX)}
count=${3:-2000}
mkdir -p "$work"
work=$(realpath "$work")
compiler=$(command -v ldmd2 || true)
[ -n "$compiler" ] || { echo "ldmd2 not found: apt-get install ldc" >&2; exit 1; }

rm -rf "$work/proj" "$work/bin"
mkdir -p "$work/bin"
ln -s "$compiler" "$work/bin/dmd"
export PATH="$work/bin:$PATH"

# Each module adds its number to a total when the program starts; the long
# folder name makes some 100 bytes a path, 200 KB for 2000 of them.
src=$work/proj/src
mods=$src/generated_modules_that_pass_the_argument_space
mkdir -p "$mods"
printf 'module counter;\n__gshared long total;\n' >"$src/counter.d"
printf 'import counter, std.stdio;\nvoid main() { writeln("total ", total); }\n' >"$src/app.d"
for ((i = 0; i < count; i++)); do
  printf 'module mod_%d;\nimport counter;\nshared static this() { total += %d; }\n' "$i" "$i" >"$mods/mod_$i.d"
done
printf 'subdir=src\nouputfile=many\n' >"$work/proj/many.ini"
expected="total $((count * (count - 1) / 2))"

cd "$work/proj/src"
# The same sources on the compiler's own command line fail to start.
mapfile -t sources < <(find "$src" -name '*.d')
direct=0
direct_err=$( (ulimit -s 512; exec dmd -o- "${sources[@]}") 2>&1 >/dev/null) || direct=$?
if [ $direct -eq 0 ] || ! grep -q 'Argument list too long' <<<"$direct_err"; then
  echo "the compiler started with all ${#sources[@]} sources on its command line (status $direct):" \
    "the test proves nothing; raise COUNT" >&2
  exit 1
fi
echo "== ldmd2 with the ${#sources[@]} sources on its command line: Argument list too long"

cd "$work/proj"
echo "== quarvex many.ini (ulimit -s 512)"
status=0
(ulimit -s 512; exec "$quarvex" many.ini) >"$work/quarvex.out" 2>&1 || status=$?
tail -n 4 "$work/quarvex.out"
if [ $status -ne 0 ]; then
  cat "$work/quarvex.out" >&2
  echo "quarvex ended with status $status" >&2
  exit 1
fi
rsp=$src/debug/quarvex.rsp
[ -f "$rsp" ] || { echo "no response file at $rsp" >&2; exit 1; }
listed=$(grep -c '/mod_[0-9]*\.d"$' "$rsp" || true)
[ "$listed" -eq "$count" ] || { echo "the response file lists $listed modules, not $count" >&2; exit 1; }
out=$("$src/debug/many")
echo "== $src/debug/many: $out"
[ "$out" = "$expected" ] || { echo "expected '$expected'" >&2; exit 1; }
echo "Built $count modules through $rsp ($(wc -c <"$rsp") bytes)"
