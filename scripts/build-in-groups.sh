#!/usr/bin/env bash
# Builds a generated project of a few hundred modules in a dozen folders with
# quarvex and a real compiler (Debian's ldmd2), once with one compiler call
# and once in groups side by side (jobs=0), and checks that both programs
# print the same. Then, with incremental, checks that an edit of one module
# recompiles only its group and relinks, that the program prints the new
# result, and that nothing changed means no call at all. Then the unit tests
# in groups, a library built in groups, one archive member per module, and a
# program linked against it; pragma(lib); and last groups compiled in parts
# when they are fewer than the calls at once.
#   scripts/build-in-groups.sh QUARVEX_BINARY [WORK_FOLDER]
set -euo pipefail
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/quarvex-groups-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
compiler=$(command -v ldmd2 || true)
[ -n "$compiler" ] || { echo "ldmd2 not found: apt-get install ldc" >&2; exit 1; }

fail() {
  echo "$*" >&2
  exit 1
}

# Each module adds its value to a total when the program starts; twelve
# folders of 20 modules, which groups take two or three at a time.
rm -rf "$work/proj"
src=$work/proj/src
mkdir -p "$src"
printf 'module counter;\n__gshared long total;\n' >"$src/counter.d"
printf 'import counter, std.stdio;\nvoid main() { writeln("total ", total); }\n' >"$src/app.d"
sum=0
for ((p = 0; p < 12; p++)); do
  mkdir -p "$src/pkg$p"
  for ((m = 0; m < 20; m++)); do
    value=$((p * 100 + m))
    sum=$((sum + value))
    printf 'module pkg%d.m%d;\nimport counter;\nint value() { return %d; }\nshared static this() { total += value(); }\n' \
      "$p" "$m" "$value" >"$src/pkg$p/m$m.d"
  done
done

cd "$work/proj"
run() {
  local config=$1 out=$2
  printf '%s' "$config" >build.ini
  "$quarvex" build.ini >"$out" 2>&1 || { cat "$out" >&2; fail "quarvex ended with status $?"; }
}
counted() { grep -c "$1" "$2" || true; }

base="subdir=src
dmdcmd=$compiler
"
run "${base}ouputfile=one
" one.out
[ "$(counted '^\[' one.out)" -eq 0 ] || fail "the one call printed group lines"
run "${base}ouputfile=groups
jobs=0
" groups.out
grep -q '^Compiling [0-9]* groups, [0-9]* at a time$' groups.out || fail "no groups compiled: $(cat groups.out)"
calls=$(counted '^\[' groups.out)
one=$("$src/debug/one")
grouped=$("$src/debug/groups")
echo "== one call: $one; $((calls - 1)) groups and the link: $grouped"
[ "$one" = "total $sum" ] && [ "$grouped" = "$one" ] || fail "expected 'total $sum' from both"

# incremental: the first build compiles every group, the second nothing.
config="${base}ouputfile=inc
jobs=0
incremental=1
"
run "$config" inc1.out
run "$config" inc2.out
grep -qx 'Nothing changed since the last build' inc2.out || fail "the second build was not skipped: $(cat inc2.out)"
# One module edited: its group, then the link.
sed -i 's/return 517;/return 1517;/' "$src/pkg5/m17.d"
run "$config" inc3.out
# (The group is cut into parts where it took long enough the last time.)
grep -qE '^Compiling 1 group, [0-9]+ at a time$' inc3.out || fail "not one group recompiled: $(cat inc3.out)"
grep -qE '^\[1/2\] pkg[0-9]*/m[0-9]*\.d and [0-9]* more( \(in [0-9]+ parts\))?$' inc3.out &&
  grep -qx '\[2/2\] debug/inc' inc3.out ||
  fail "expected one group, then the link: $(cat inc3.out)"
edited=$("$src/debug/inc")
echo "== after editing pkg5/m17.d: $(grep '^\[' inc3.out | tr '\n' ' ')-> $edited"
[ "$edited" = "total $((sum + 1000))" ] || fail "expected 'total $((sum + 1000))'"

# The unit tests in groups: -main goes to the final call alone, so the
# program has one main that runs every module's tests; a failing test fails
# the program.
for ((p = 0; p < 12; p++)); do
  for ((m = 0; m < 20; m++)); do
    printf 'unittest { assert(value() %% 100 == %d); }\n' "$m" >>"$src/pkg$p/m$m.d"
  done
done
tests="${base}ouputfile=tests
compileflag=-unittest -main
excludedfiles=app
jobs=0
"
run "$tests" tests.out
grep -q '^Compiling [0-9]* groups' tests.out || fail "the tests were not built in groups: $(cat tests.out)"
"$src/debug/tests" >tests.run 2>&1 || fail "the tests failed: $(cat tests.run)"
grep -q '^240 modules passed unittests' tests.run || fail "not every module's tests ran: $(cat tests.run)"
echo "== unit tests in groups: $(cat tests.run)"
printf 'unittest { assert(value() == -1); }\n' >>"$src/pkg3/m4.d"
run "$tests" tests2.out
if "$src/debug/tests" >tests2.run 2>&1; then fail "a failing test did not fail the program: $(cat tests2.run)"; fi
sed -i '$d' "$src/pkg3/m4.d"

# A library of the packages built in groups, and a program linked against it.
# As libraries ship them, one module is a demo with a main of its own, and
# one needs a system library (zlib) that the program never uses: the archive
# holds a member per module, as the one call's does, so the program takes in
# neither.
printf 'module pkg0.demo;\nimport std.stdio;\nvoid main() { writeln("demo"); }\n' >"$src/pkg0/demo.d"
printf 'module pkg1.zuse;\nextern(C) const(char)* zlibVersion();\nconst(char)* zv() { return zlibVersion(); }\n' \
  >"$src/pkg1/zuse.d"
run "${base}ouputfile=libone.a
compileflag=-lib
excludedfiles=app
" libone.out
run "${base}ouputfile=libpkgs.a
compileflag=-lib
excludedfiles=app
jobs=4
" lib.out
grep -q '^Compiling' lib.out || fail "the library was not built in groups: $(cat lib.out)"
members=$(ar t "$src/debug/libpkgs.a" | wc -l)
[ "$members" -eq "$(ar t "$src/debug/libone.a" | wc -l)" ] && [ "$members" -eq 243 ] ||
  fail "expected 243 members, one per module, as the one call's: $members against $(ar t "$src/debug/libone.a" | wc -l)"
mkdir -p "$work/proj/prog"
printf 'import pkg5.m17, std.stdio;\nvoid main() { writeln("value ", value()); }\n' >"$work/proj/prog/app.d"
printf 'subdir=prog\ndmdcmd=%s\nouputfile=linked\ncompileflag=-I%s\nlibfiles=%s\n' "$compiler" "$src" \
  "$src/debug/libpkgs.a" >build.ini
"$quarvex" build.ini >prog.out 2>&1 || { cat prog.out >&2; fail "linking against the library failed"; }
linked=$("$work/proj/prog/debug/linked")
echo "== a program linked against the library built in groups: $linked"
[ "$linked" = "value 1517" ] || fail "expected 'value 1517'"

# pragma(lib) in a build in groups: LDC writes the library's name into the
# object, and the final call names it to the linker; a compiler known to
# drop it (here ldmd2 under the name dmd) makes the one call instead.
rm -rf "$work/zproj"
mkdir -p "$work/zproj/a" "$work/zproj/b"
cd "$work/zproj"
printf 'module app;\nimport core.stdc.stdio, a.z;\nvoid main() { printf("zlib %%s\\n", ver()); }\n' >app.d
printf 'module a.z;\npragma(lib, "z");\nextern(C) const(char)* zlibVersion();\nconst(char)* ver() { return zlibVersion(); }\n' >a/z.d
for ((i = 1; i <= 25; i++)); do echo "module a.f$i;" >"a/f$i.d"; echo "module b.f$i;" >"b/f$i.d"; done
ln -s "$compiler" dmd
run "dmdcmd=$compiler
ouputfile=app
jobs=0
" z1.out
grep -q '^Compiling' z1.out || fail "pragma(lib) was not built in groups: $(cat z1.out)"
zlib=$(debug/app)
run "dmdcmd=$work/zproj/dmd
ouputfile=named
jobs=0
" z2.out
grep -qx 'jobs: pragma(lib) in a/z.d needs one compiler call' z2.out || fail "no fallback for dmd: $(cat z2.out)"
echo "== pragma(lib) in groups: $zlib; under the name dmd: $(debug/named)"
[ "$zlib" = "$(debug/named)" ] && [ "${zlib#zlib }" != "$zlib" ] || fail "expected the zlib version from both"
# Groups in parts: two folders that form two groups, with more calls at once
# than groups; each module large enough to be worth a call of its own (a
# comment pads it). The program of parts prints what the one call's prints;
# a record of the build in parts holds for the groups compiled whole, and an
# edit compiles its group whole; a library in parts holds a member per module.
rm -rf "$work/parts"
mkdir -p "$work/parts/one" "$work/parts/two"
cd "$work/parts"
printf 'module counter;\n__gshared long total;\n' >counter.d
printf 'import counter, std.stdio;\nvoid main() { writeln("total ", total); }\n' >app.d
pad=$(head -c 20000 /dev/zero | tr '\0' x)
psum=0
for folder in one two; do
  for ((m = 0; m < 30; m++)); do
    value=$((${#folder} * 1000 + m))
    psum=$((psum + value))
    printf 'module %s.m%d;\nimport counter;\n// %s\nshared static this() { total += %d; }\n' \
      "$folder" "$m" "$pad" "$value" >"$folder/m$m.d"
  done
done
parts="dmdcmd=$compiler
ouputfile=parts
incremental=1
"
run "${parts}jobs=6
" p1.out
grep -q ' (in [0-9]* parts)$' p1.out || fail "no group was compiled in parts: $(cat p1.out)"
[ "$(debug/parts)" = "total $psum" ] || fail "the program of parts printed $(debug/parts), not total $psum"
run "${parts}jobs=2
" p2.out
grep -qx 'Nothing changed since the last build' p2.out || fail "the record of parts did not hold whole: $(cat p2.out)"
sed -i 's/total += 3005;/total += 4005;/' two/m5.d
sed -i 's/total += 3007;/total += 5007;/' one/m7.d
run "${parts}jobs=2
" p3.out
grep -q '^Compiling 2 groups, 2 at a time$' p3.out && ! grep -q ' parts)$' p3.out ||
  fail "the edited groups were not compiled whole: $(cat p3.out)"
[ "$(debug/parts)" = "total $((psum + 1000 + 2000))" ] || fail "after the edits: $(debug/parts)"
run "dmdcmd=$compiler
ouputfile=libparts.a
compileflag=-lib
excludedfiles=app
jobs=6
" p4.out
grep -q ' (in [0-9]* parts)$' p4.out || fail "the library was not built in parts: $(cat p4.out)"
[ "$(ar t debug/libparts.a | wc -l)" -eq 61 ] || fail "expected 61 members, one per module: $(ar t debug/libparts.a | wc -l)"
echo "== groups in parts: $(grep -c ' parts)$' p1.out) groups cut, $(debug/parts) after the edits, 61 members"

echo "Built in groups with ldmd2: the one call's result, one group after an edit, a library, pragma(lib), parts"
