#!/usr/bin/env bash
# The cache and incremental with a real compiler (Debian's ldmd2) where a
# build depends on what is not there: a group that probes for optional
# modules (static if (__traits(compiles, { import opt.extra; }))), one in the
# project and one in an -I folder outside it, and for a string import
# (__traits(compiles, import("feature.txt"))), a module found in the second
# of two -I folders (-I../override -I../lib) that a file in the first may
# shadow, and an -I folder outside the project swapped for an older copy
# while a group compiles, then put back. Two checkouts of one tree, made in
# different orders (on a tmpfs, which lists a folder in the order its
# entries were made), are built in turn at the same path with one cache:
# one keeps its output folder (incremental), the other builds clean each
# time (the cache). After random steps, every program must print what a
# fresh one-call build of the same tree prints, a run right after a build
# of the first checkout must change nothing, and a step that changes nothing
# must leave the clean checkout every group in the cache.
#   scripts/probes-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER] [ROUNDS]
set -euo pipefail
# shellcheck source=ldmd2-alone.sh
. "$(dirname "$0")/ldmd2-alone.sh" "$1" "${2:-}" quarvex-probes
rounds=${3:-40}

fail() {
  echo "FAILED (round $round, $step): $*" >&2
  exit 1
}

# The trees, the folders beside them and the cache, on a tmpfs when there
# is one.
base=$work/trees
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=$(mktemp -d /dev/shm/quarvex-probes-XXXXXX)
  trap 'rm -rf "$base"' EXIT
fi
rm -rf "$base" && mkdir -p "$base"/{bin,lib,override}
proj=$base/proj
cache=$base/cache

# The compiler: ldmd2, after the hook when there is one and the call names
# the file on its first line. Calls side by side take a shared lock, the
# hook takes it alone: no call reads a folder half swapped.
cat >"$base/bin/dmd" <<EOF
#!/bin/sh
hook='$base/bin/hook'
if [ -f "\$hook" ]; then
  pattern=\$(head -1 "\$hook" | cut -c3-)
  for arg in "\$@"; do
    case "\$arg" in *"\$pattern"*)
      mv "\$hook" "\$hook.run" 2>/dev/null && flock -x '$base/bin/lock' sh "\$hook.run" && rm -f "\$hook.run"
      break
    esac
  done
fi
exec flock -s '$base/bin/lock' '$ldmd2' "\$@"
EOF
chmod +x "$base/bin/dmd"

# The tree's state: what lies where the probes look (empty: nothing), and
# the values the program prints.
extra= more= level= feature= w=1
lib() { printf 'module w;\nenum int W = %d;\n' "$2" >"$1/w.d" && printf 'module cfg;\nenum int LEVEL = 1;\n' >"$1/cfg.d"; }
lib "$base/lib" "$w"

# checkout DIR ORDER: the project's files, made forward or in reverse.
checkout() {
  local dir=$1 order=$2 folders=(p q r) numbers
  mkdir -p "$dir"
  [ "$order" = reverse ] && folders=(r q p)
  numbers=$(if [ "$order" = reverse ]; then seq 30 -1 1; else seq 1 30; fi)
  for f in "${folders[@]}"; do
    mkdir -p "$dir/$f"
    for i in $numbers; do printf 'module %s.f%d;\nint f%d() { return %d; }\n' "$f" "$i" "$i" "$i" >"$dir/$f/f$i.d"; done
  done
  cat >"$dir/p/probe.d" <<'D'
module p.probe;
int extra() { static if (__traits(compiles, { import opt.extra; })) { import opt.extra; return EXTRA; } else return 0; }
int more() { static if (__traits(compiles, { import lx.more; })) { import lx.more; return MORE; } else return 0; }
int feature() {
  static if (__traits(compiles, import("feature.txt"))) return cast(int) import("feature.txt").length;
  else return 0;
}
D
  printf 'module q.use;\nint level() { import cfg; return LEVEL; }\n' >"$dir/q/use.d"
  cat >"$dir/app.d" <<'D'
module app;
import core.stdc.stdio, p.probe, q.use, w;
void main() { printf("extra=%d more=%d level=%d feature=%d w=%d\n", extra(), more(), level(), feature(), W); }
D
  mkdir -p "$dir/views" && printf 'v' >"$dir/views/v.txt"
  printf 'dmdcmd=%s\nouputfile=app\ncache=%s\nincremental=1\ncompileflag=-I../override -I../lib -Jviews\nexcludeddir=views\n' \
    "$base/bin/dmd" "$cache" >"$dir/build.ini"
  inProject "$dir"
}

# The files of the state that lie in a checkout.
inProject() {
  local dir=$1
  if [ -n "$extra" ]; then
    mkdir -p "$dir/opt" && printf 'module opt.extra;\nenum int EXTRA = %d;\n' "$extra" >"$dir/opt/extra.d"
  else
    rm -rf "$dir/opt"
  fi
  if [ -n "$feature" ]; then printf '%s' "$feature" >"$dir/views/feature.txt"; else rm -f "$dir/views/feature.txt"; fi
}

checkout "$base/one" forward
checkout "$base/two" reverse
if [ "$(ls -f "$base/one/p")" = "$(ls -f "$base/two/p")" ]; then
  echo "(the two checkouts list their folders alike here: no tmpfs)"
fi

# What a fresh one-call build of the tree in place prints.
fresh() {
  rm -rf "$base/fresh-obj"
  (cd "$proj" && "$ldmd2" -g -debug -I../override -I../lib -Jviews -od"$base/fresh-obj" -of"$base/fresh" \
    $(find . -name '*.d' -not -path './views/*' -not -path './debug/*' | sort) >/dev/null) || fail "the fresh build failed"
  "$base/fresh"
}

# build OUT: quarvex in the checkout in place, which must end well.
build() {
  (cd "$proj" && "$quarvex" build.ini >"$1" 2>&1) || { cat "$1" >&2; fail "quarvex ended with status $?"; }
}
found() { sed -n 's/^Cache: \([0-9]*\) of \([0-9]*\) groups found in .*/\1 \2/p' "$1"; }

RANDOM=23
step="the first builds"
for round in $(seq 1 "$rounds"); do
  # Both checkouts see every step; the folders beside them are shared.
  swap=
  case $((RANDOM % 8)) in
    0) step="opt/extra.d, which p probes for"; if [ -n "$extra" ]; then extra=; else extra=$((RANDOM % 90 + 10)); fi ;;
    1) step="../lib/lx/more.d, which p probes for along -I"
       if [ -n "$more" ]; then more= && rm -rf "$base/lib/lx"; else more=$((RANDOM % 90 + 10)); fi
       [ -z "$more" ] || { mkdir -p "$base/lib/lx" && printf 'module lx.more;\nenum int MORE = %d;\n' "$more" >"$base/lib/lx/more.d"; } ;;
    2) step="../override/cfg.d, before ../lib's"
       if [ -n "$level" ]; then level= && rm -f "$base/override/cfg.d"; else level=$((RANDOM % 90 + 10)); fi
       [ -z "$level" ] || printf 'module cfg;\nenum int LEVEL = %d;\n' "$level" >"$base/override/cfg.d" ;;
    3) step="views/feature.txt, which p probes for"; if [ -n "$feature" ]; then feature=; else feature=$(printf 'f%.*d' $((RANDOM % 5)) 0); fi ;;
    4) step="../lib/w.d edited"; w=$((RANDOM % 90 + 10)); lib "$base/lib" "$w" ;;
    5) step="../lib edited, and swapped for an older copy while app.d's group compiles"
       w=$((RANDOM % 90 + 10)); lib "$base/lib" "$w"; swap=1 ;;
    *) step="nothing" ;;
  esac
  for dir in "$base/one" "$base/two"; do inProject "$dir"; done
  who=one
  [ $((RANDOM % 2)) = 0 ] && who=two
  # Past the file system's tick, as between steps of a user.
  sleep 0.02
  mv "$base/$who" "$proj"
  [ "$who" = two ] && rm -rf "$proj/debug"
  if [ -n "$swap" ]; then
    rm -rf "$base/lib.old" && mkdir -p "$base/lib.old" && cp -r "$base/lib/." "$base/lib.old/"
    lib "$base/lib.old" $((w + 1000))
    sleep 0.02
    printf '# app.d\nmv %s %s && mv %s %s\n' "$base/lib" "$base/lib.new" "$base/lib.old" "$base/lib" >"$base/bin/hook"
    build "$work/swap$round.out"
    [ ! -e "$base/bin/hook" ] || fail "the hook did not run"
    mv "$base/lib" "$base/lib.old" && mv "$base/lib.new" "$base/lib" && rm -rf "$base/lib.old"
    sleep 0.02
  fi
  build "$work/round$round.out"
  want=$(fresh)
  got=$("$proj/debug/app")
  [ "$got" = "$want" ] || fail "checkout $who prints '$got', a fresh build '$want' ($(found "$work/round$round.out"))"
  if [ "$who" = one ]; then
    build "$work/again$round.out"
    grep -qxF 'Nothing changed since the last build' "$work/again$round.out" ||
      { cat "$work/again$round.out" >&2; fail "a run right after the build did not skip"; }
  elif [ "$step" = nothing ] && [ "$round" -gt 1 ]; then
    read -r hits groups < <(found "$work/round$round.out")
    [ "$hits" = "$groups" ] || fail "a clean build after a step that changed nothing found $hits of $groups groups"
  fi
  echo "== round $round, $step, checkout $who: $got ($(found "$work/round$round.out" | sed 's/ / of /') found)"
  mv "$proj" "$base/$who"
done
echo "Probes and swaps with ldmd2: every program as a fresh build's"
