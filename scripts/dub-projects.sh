#!/usr/bin/env bash
# dub= on public projects, run by hand (their sources are not part of this
# repository; bring them with the search tool's fetch, or clone them):
# dub's own sources, and D-Scanner with its dependencies, each registered
# with dub add-local under a home of this run's own, so that nothing is
# fetched. For each project, with Debian's dub and ldmd2:
#  - the program quarvex builds prints what the one `dub build` makes prints,
#    for the same arguments;
#  - the Package lines, and the state below .dub/quarvex;
#  - with incremental, runs with nothing changed skip, the last one without
#    starting dub; after an edit of a dependency's source, that group and
#    the groups that import it compile, not all, then the link;
#  - with a cache, a clean build of a fresh copy finds every group.
# In the copies, a command's `$DC` (a variable of later dubs) is written
# `$$DC`, which dub 1.27 reads.
#
#   scripts/dub-projects.sh QUARVEX DUB DSCANNER LIBDPARSE@0.23.2 DCD@0.16.2 \
#       INIFILED@1.3.1 CONTAINERS@0.9.0 LIBDDOC@0.8.0 [WORK_FOLDER]
#
# (D-Scanner v0.15.2 and those tags of its dependencies build with LDC 1.30.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 8 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
args=("$@")
# shellcheck source=ldmd2-alone.sh
. "$root/scripts/ldmd2-alone.sh" "$1" "${9:-}" quarvex-dub-projects
set -- "${args[@]}"
export HOME=$work/home
unset DFLAGS DC DUB_HOME DUBPATH DUB_PACKAGES_USED
# dub's commandline.d names __DATE__: with the clock fixed, its groups are
# kept in the cache too (and both builds' programs say the same date).
export SOURCE_DATE_EPOCH=1700000000
rm -rf "$work"/{home,src,cache}
mkdir -p "$HOME" "$work/src"

step=
fail() {
  echo "FAILED ($step): $*" >&2
  exit 1
}
# copy FOLDER NAME: a copy of its own in $work/src/NAME, adjusted for dub 1.27.
copy() {
  rm -rf "$work/src/$2"
  cp -r "$(realpath "$1")" "$work/src/$2"
  rm -rf "$work/src/$2/.git" "$work/src/$2/.dub"
  for recipe in "$work/src/$2"/dub.json "$work/src/$2"/dub.sdl; do
    [ -f "$recipe" ] && sed -i -E 's/(^|[^$])\$DC\b/\1$$DC/g' "$recipe"
  done
  return 0
}
run() {  # quarvex with the configuration $1 in the current folder
  local status=0
  out=$("$quarvex" "$1" 2>&1) || status=$?
  [ $status -eq 0 ] || { printf '%s\n' "$out"; fail "quarvex ended with status $status"; }
}

# project NAME PROGRAM EDIT ARGS...: NAME's copy is in $work/src; PROGRAM
# its target relative to it; EDIT a source of a dependency (or of the
# project) relative to $work/src; each ARGS a command line for both programs.
project() {
  local name=$1 program=$2 edit=$3 groups label
  shift 3
  cd "$work/src/$name"
  step="$name: dub build"
  echo "== $step"
  dub build --compiler="$ldmd2" --skip-registry=all -q >/dev/null 2>&1 || fail "dub build failed"
  mv "$program" "$work/$name-by-dub"
  rm -rf .dub "$work"/src/*/.dub

  step="$name: first build"
  echo "== $step"
  printf 'dub=.\njobs=0\nincremental=1\n' >"$work/$name.ini"
  run "$work/$name.ini"
  grep '^Package \|^Total source files\|^Compiling' <<<"$out"
  groups=$(sed -n 's/^Compiling \([0-9]*\) groups.*/\1/p' <<<"$out")
  [ "$(find .dub/quarvex -name '*.o' | wc -l)" -eq "$groups" ] || fail "not an object for each of the $groups groups"
  [ "$(find .dub/quarvex -name '*.done' | wc -l)" -eq "$((groups + 1))" ] || fail "not a record for each call"
  for line in "$@"; do
    # shellcheck disable=SC2086
    [ "$("$program" $line 2>&1)" = "$("$work/$name-by-dub" $line 2>&1)" ] || fail "the programs differ for: $line"
    echo "   same output: $(basename "$program") $line"
  done

  step="$name: nothing changed"
  for _ in 1 2; do
    run "$work/$name.ini"
    grep -qxF "Nothing changed since the last build" <<<"$out" || { printf '%s\n' "$out"; fail "it built"; }
  done
  if "$quarvex" "$work/$name.ini" --verbose | grep -q "describe"; then fail "dub described it again"; fi
  echo "== $step: skipped, dub not started"

  step="$name: $edit edited"
  printf '\n// edited\n' >>"$work/src/$edit"
  run "$work/$name.ini"
  label=$(sed -n 's/^Compiling \([0-9]*\) groups\{0,1\}, .*/\1/p' <<<"$out")
  grep '^\[' <<<"$out"
  [ -n "$label" ] && [ "$label" -lt "$groups" ] || fail "compiled ${label:-no} groups of $groups"
  grep -q "^\[$((label + 1))/$((label + 1))\] " <<<"$out" || fail "no link after the groups"

  step="$name: a fresh copy from the cache"
  printf 'dub=.\njobs=0\ncache=%s\n' "$work/cache" >"$work/$name-cache.ini"
  run "$work/$name-cache.ini"
  cd "$work"
  copy "$work/src/$name" "$name.fresh"
  rm -rf "$work/src/$name"
  mv "$work/src/$name.fresh" "$work/src/$name"
  rm -rf "$work/src/$name/$(dirname "$program")/$(basename "$program")"
  cd "$work/src/$name"
  run "$work/$name-cache.ini"
  grep '^Cache:' <<<"$out"
  grep -qxF "Cache: $groups of $groups groups found in $work/cache" <<<"$out" || fail "not every group was found"
  [ -x "$program" ] || fail "no program"
}

copy "$2" dub
copy "$3" dscanner
for dep in "${@:4:5}"; do
  name=$(basename "$(realpath "${dep%@*}")")
  copy "${dep%@*}" "$name"
  dub add-local "$work/src/$name" "${dep##*@}" >/dev/null
done
# dub's sources: the program dub, asked for its help and for a description
# of a package of this repository's fixtures (a copy).
rm -rf "$work/lib2"
cp -r "$root/tests/fixtures/dub/recipes/lib2" "$work/lib2"
project dub bin/dub dub/source/dub/internal/utils.d "--help" "describe --root=$work/lib2 --data=name,version"
# D-Scanner and six packages of its dependencies.
project dscanner bin/dscanner "$(basename "$(realpath "${4%@*}")")/src/dparse/lexer.d" \
  "--version" "--sloc src" "--styleCheck src/dscanner/main.d" "--ctags src/dscanner/main.d" \
  "--ast src/dscanner/utils.d" "--imports src/dscanner/main.d" "--report src/dscanner/analysis/base.d"
echo "dub= on the public projects passed in $work"
