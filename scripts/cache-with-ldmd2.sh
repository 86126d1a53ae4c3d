#!/usr/bin/env bash
# The cache with a real compiler (Debian's ldmd2): a clean build of an
# unchanged tree takes every group from the cache and builds the program a
# build without it builds; and each change that can change an object makes
# its groups miss: an edited source, an edited module that another group
# imports (a constant in a static if), an edited string import (-J), a new
# -version=, debug switched, another compiler file, another DFLAGS, and a
# group whose source holds __TIME__ is never kept (as a token: in a token
# string mixed in, in UTF-16; not in a string or a comment). Then random
# edits, each followed by a clean build with the warm cache, whose program
# must print what a fresh one-call build of the same tree prints.
#   scripts/cache-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER] [ROUNDS]
set -euo pipefail
# shellcheck source=ldmd2-alone.sh
. "$(dirname "$0")/ldmd2-alone.sh" "$1" "${2:-}" quarvex-cache
rounds=${3:-40}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

proj=$work/proj
cache=$work/cache
rm -rf "$proj" "$cache"
mkdir -p "$proj"/{core,lib,util,views}
cd "$proj"

# core holds the constants, lib decides by them at compile time, util adds
# to a sum; app prints it all, and the text of views/v.txt.
printf 'module core.consts;\nenum int K = 1;\n' >core/consts.d
printf 'module lib.use;\nimport core.consts;\nstatic if (K == 1) int f() { return 10; } else int f() { return 20; }\n' >lib/use.d
for ((i = 0; i < 30; i++)); do
  printf 'module core.c%d;\nint c%d() { return %d; }\n' "$i" "$i" "$i" >"core/c$i.d"
  printf 'module lib.l%d;\nimport core.c%d;\nint l%d() { return c%d() * 2; }\n' "$i" "$i" "$i" "$i" >"lib/l$i.d"
  printf 'module util.u%d;\n__gshared long u%d = %d;\nshared static this() { import util.sum; total += u%d; }\n' \
    "$i" "$i" "$i" "$i" >"util/u$i.d"
done
printf 'module util.sum;\n__gshared long total;\n' >util/sum.d
cat >app.d <<'D'
module app;
import core.stdc.stdio, lib.use, lib.l7, util.sum;
enum text = import("v.txt");
void main() {
  int extra = 0;
  version (Extra) extra = 1000;
  debug extra += 1;
  printf("f=%d l7=%d total=%lld extra=%d text=%.*s\n", f(), l7(), total, extra, cast(int) text.length, text.ptr);
}
D
printf 'hello' >views/v.txt

base="dmdcmd=$ldmd2
ouputfile=app
cache=$cache
excludeddir=views
"
flags="compileflag=-Jviews"
config() { printf '%s%s\n%s' "$base" "$flags" "${1:-}" >build.ini; }
config

# build OUT [ENV...]: a clean build (the output folder removed first) with
# the warm cache.
build() {
  local out=$1
  shift
  rm -rf debug release
  env "$@" "$quarvex" build.ini >"$out" 2>&1 || { cat "$out" >&2; fail "quarvex ended with status $?"; }
}
found() { sed -n 's/^Cache: \([0-9]*\) of \([0-9]*\) groups found in .*/\1 \2/p' "$1"; }
program() { if [ -x debug/app ]; then debug/app; else release/app; fi; }

# What a build of the same tree without quarvex prints: one call, in a copy.
fresh() {
  local copy=$work/fresh switches=("-g" "-debug")
  [ "${1:-debug}" = release ] && switches=("-release" "-O")
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r app.d core lib util views "$copy/"
  (cd "$copy" && "$ldmd2" "${switches[@]}" ${extraFlags:-} -Jviews -offresh app.d core/*.d lib/*.d util/*.d >/dev/null &&
    ./fresh)
}

build cold.out
read -r hits groups < <(found cold.out)
[ "$hits" -eq 0 ] && [ "$groups" -ge 3 ] || fail "expected a cold cache and three groups or more: $(cat cold.out)"
expected=$(fresh)
[ "$(program)" = "$expected" ] || fail "the first build prints $(program), a fresh build $expected"
build warm.out
[ "$(found warm.out)" = "$groups $groups" ] || fail "a clean build found $(found warm.out) of $groups: $(cat warm.out)"
grep -q '^Compiling' warm.out && fail "a warm clean build compiled: $(cat warm.out)"
[ "$(program)" = "$expected" ] || fail "from the cache: $(program), expected $expected"
echo "== clean build from the warm cache: $groups of $groups groups; $(program)"

# misses WHAT OUT: the last build found fewer groups than there are, and its
# program prints what a fresh build of the tree prints.
misses() {
  local what=$1 out=$2 got
  read -r got _ < <(found "$out")
  [ "$got" -lt "$groups" ] || fail "$what: every group came from the cache: $(cat "$out")"
  local want
  want=$(fresh "${freshType:-debug}")
  [ "$(program)" = "$want" ] || fail "$what: the program prints $(program), a fresh build $want"
  echo "== $what: $got of $groups groups found; $(program)"
}

sed -i 's/return 7;/return 70;/' core/c7.d
build edited.out
misses "an edited source" edited.out

sed -i 's/K = 1;/K = 2;/' core/consts.d
build imported.out
misses "a constant another group imports" imported.out

printf 'world' >views/v.txt
build view.out
misses "an edited string import" view.out

flags="compileflag=-Jviews -version=Extra"
config
extraFlags=-version=Extra
build version.out
misses "a new -version=" version.out

config "debug=0"
freshType=release
build release.out
misses "debug switched off" release.out
config
freshType=debug

mkdir -p "$work/other"
cp "$ldmd2" "$work/other/ldmd2"
printf 'x' >>"$work/other/ldmd2"
base=${base/dmdcmd=$ldmd2/dmdcmd=$work/other/ldmd2}
config
build compiler.out
misses "another compiler file" compiler.out
base=${base/dmdcmd=$work\/other\/ldmd2/dmdcmd=$ldmd2}
config

build dflags.out DFLAGS=-w
misses "another DFLAGS" dflags.out

printf 'module util.stamp;\nenum built = __TIME__;\n' >util/stamp.d
build clock1.out
build clock2.out
misses "a source with __TIME__ (never kept)" clock2.out
# The clock is read from the tokens: named in a string or a comment, a macro
# keeps nothing from the cache; in a token string that is mixed in, or in a
# source in UTF-16, it does.
printf 'module util.stamp;\nenum name = "__TIME__"; // __DATE__\n' >util/stamp.d
build named1.out
build named2.out
read -r got all < <(found named2.out)
[ "$got" = "$all" ] || fail "a macro named in a string: $got of $all groups found: $(cat named2.out)"
echo "== a macro named in a string and a comment: $got of $all groups found; $(program)"
printf 'module util.stamp;\nenum built = mixin(q{ __TIME__ });\n' >util/stamp.d
build mixed1.out
build mixed2.out
misses "__TIME__ in a token string mixed in (never kept)" mixed2.out
printf 'module util.stamp;\nenum built = __TIME__;\n' | iconv -f UTF-8 -t UTF-16LE >util/stamp.d
build utf16a.out
build utf16b.out
misses "a source in UTF-16 with __TIME__ (never kept)" utf16b.out
rm util/stamp.d

# A library: a clean build from the cache archives a member per module, as
# the build that compiled them did.
{ printf '%s%s\n' "${base/ouputfile=app/ouputfile=libparts.a}" "compileflag=-lib -Jviews"; echo "excludedfiles=app"; } >lib.ini
rm -rf debug
"$quarvex" lib.ini >lib1.out 2>&1 || { cat lib1.out >&2; fail "the library did not build"; }
members=$(ar t debug/libparts.a | sort)
rm -rf debug
"$quarvex" lib.ini >lib2.out 2>&1 || { cat lib2.out >&2; fail "the library did not build from the cache"; }
read -r got all < <(found lib2.out)
[ "$got" = "$all" ] || fail "the library's clean build found $got of $all groups"
[ "$(ar t debug/libparts.a | sort)" = "$members" ] && [ "$(wc -l <<<"$members")" -eq 93 ] ||
  fail "the library from the cache holds other members than the one compiled"
echo "== a library from the cache: $all of $all groups, the same $(wc -l <<<"$members") members"

# Random edits, each followed by a clean build with the warm cache.
RANDOM=7
for ((round = 1; round <= rounds; round++)); do
  case $((RANDOM % 4)) in
    0) sed -i "s/return [0-9]*;/return $RANDOM;/" "core/c$((RANDOM % 30)).d" ;;
    1) sed -i "s/K = [0-9]*;/K = $((RANDOM % 2 + 1));/" core/consts.d ;;
    2) i=$((RANDOM % 30)); sed -i "s/u$i = [0-9]*;/u$i = $RANDOM;/" "util/u$i.d" ;;
    3) printf 'text%d' "$RANDOM" >views/v.txt ;;
  esac
  build "round$round.out"
  want=$(fresh)
  got=$(program)
  [ "$got" = "$want" ] || fail "round $round: the program prints $got, a fresh build $want ($(found "round$round.out"))"
done
echo "== $rounds random edits, each built clean with the warm cache: every program as a fresh build's"

# A team's server (the test command's own, QX_TEST_HTTP): one checkout
# stores its groups there; the project folder removed and checked out again
# at the same path, with no folder cache, builds every group from the server,
# and its program prints what a fresh build prints.
if [ -n "${QX_TEST_HTTP:-}" ]; then
  url=$QX_TEST_HTTP/rw/ldmd2-$$-$(date +%s%N)
  base=${base/cache=$cache/remotecache=$url}
  config
  rm -rf "$cache"
  build server1.out
  [ "$(found server1.out)" = "0 $groups" ] || fail "the first build with the server found $(found server1.out)"
  cp -r "$proj" "$work/checkout"
  cd "$work"
  rm -rf "$proj"
  mv "$work/checkout" "$proj"
  cd "$proj"
  rm -rf debug release
  build server2.out
  [ "$(found server2.out)" = "$groups $groups" ] || fail "a new checkout found $(found server2.out) of $groups on the server"
  grep -q '^Compiling' server2.out && fail "a new checkout compiled with every group on the server"
  want=$(fresh)
  [ "$(program)" = "$want" ] || fail "from the server: $(program), a fresh build $want"
  echo "== a new checkout from the server: $groups of $groups groups; $(program)"
else
  echo "(no test server: QX_TEST_HTTP unset, the server part left out)"
fi
echo "The cache with ldmd2: every change that can change an object misses, and no hit was wrong"
