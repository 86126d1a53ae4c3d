#!/usr/bin/env bash
# dub=. (jobs=0, incremental=1) against `dub build` and against
# `dub build --build-mode=singleFile --parallel`, all with ldmd2, on a dub
# project, side by side in one run: a cold build (nothing built before:
# every package's .dub gone) and a run with nothing changed (after a build of
# the same kind). Medians of hyperfine.
#
#   bench/dub.sh [QUARVEX] PROJECT [DEPENDENCY@VERSION ...]
#
# PROJECT is the root package's folder; each DEPENDENCY a package's folder,
# registered with `dub add-local DEPENDENCY VERSION` under a home folder of
# the run's own, so that nothing is fetched. All are copied, never changed;
# in the copies, a command's `$DC` (a variable of later dubs) is written
# `$$DC` (the environment's), which Debian's dub 1.27 reads. RUNS=n cold
# builds of each kind (default 3), NOCHANGE=n runs with nothing changed
# (default 10). Needs hyperfine, dub and ldmd2.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
qx=$repo/build/release/quarvex/quarvex
if [ $# -ge 1 ] && [ -x "$1" ] && [ ! -d "$1" ]; then qx=$(realpath "$1"); shift; fi
[ $# -ge 1 ] || { echo "usage: bench/dub.sh [QUARVEX] PROJECT [DEPENDENCY@VERSION ...]" >&2; exit 2; }
[[ -x $qx ]] || { echo "not found: $qx (build: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
for tool in hyperfine dub ldmd2 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine dub ldc python3)" >&2; exit 1; }
done
runs=${RUNS:-3}
nochange=${NOCHANGE:-10}
ldmd2=$(command -v ldmd2)

tmp=$(mktemp -d /tmp/qxdub-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/deps"
unset DFLAGS DC DUB_HOME DUBPATH DUB_PACKAGES_USED
adjust() {
  for recipe in "$1"/dub.json "$1"/dub.sdl; do
    [ -f "$recipe" ] && sed -i -E 's/(^|[^$])\$DC\b/\1$$DC/g' "$recipe"
  done
  return 0
}
proj=$tmp/proj
cp -r "$(realpath "$1")" "$proj"
rm -rf "$proj/.git" "$proj/.dub"
adjust "$proj"
name=$(basename "$(realpath "$1")")
shift
for dep in "$@"; do
  folder=${dep%@*}
  copy=$tmp/deps/$(basename "$(realpath "$folder")")
  cp -r "$(realpath "$folder")" "$copy"
  rm -rf "$copy/.git" "$copy/.dub"
  adjust "$copy"
  dub add-local "$copy" "${dep##*@}" >/dev/null
done
printf 'dmdcmd=%s\ndub=.\njobs=0\nincremental=1\n' "$ldmd2" >"$tmp/qx.ini"
clean="rm -rf '$proj/.dub' '$tmp'/deps/*/.dub"
dub="dub build --compiler='$ldmd2' --skip-registry=all -q"
par="$dub --build-mode=singleFile --parallel"
quarvex="'$qx' '$tmp/qx.ini' >/dev/null"

cd "$proj"
echo "$name with ldmd2: $runs cold builds and $nochange runs with nothing changed of each ..."
bench() {  # NAME PREPARE RUNS COMMAND
  hyperfine --style none --runs "$3" ${2:+--prepare "$2"} --export-json "$tmp/$1.json" "$4" >/dev/null
}
bench qx-cold "rm -rf '$proj/.dub'" "$runs" "$quarvex"
"$qx" "$tmp/qx.ini" >"$tmp/qx.out"
grep -qx 'Nothing changed since the last build' "$tmp/qx.out" ||
  { cat "$tmp/qx.out"; echo "quarvex did not skip with nothing changed" >&2; exit 1; }
bench qx-nochange "" "$nochange" "$quarvex"
bench dub-cold "$clean" "$runs" "$dub"
bench dub-nochange "" "$nochange" "$dub"
bench par-cold "$clean" "$runs" "$par"
bench par-nochange "" "$nochange" "$par"
groups=$(eval "$clean" && "$qx" "$tmp/qx.ini" | sed -n 's/^Compiling \([0-9]*\) groups, \([0-9]*\) at a time$/\1 groups, \2 at a time/p')
packages=$(grep -c '^Package ' "$tmp/qx.out")

python3 - "$tmp" "$name" "$packages" "$groups" <<'EOF'
import json, statistics, sys
tmp, name, packages, groups = sys.argv[1:]
med = lambda kind: statistics.median(json.load(open(f"{tmp}/{kind}.json"))["results"][0]["times"])
print(f"\n{name} ({packages} packages; quarvex: {groups}), ldmd2, medians in seconds")
print(f"{'':<56}{'cold':>10}{'nothing changed':>17}")
rows = [("qx", "quarvex dub=. jobs=0 incremental=1"), ("dub", "dub build"),
        ("par", "dub build --build-mode=singleFile --parallel")]
for kind, label in rows:
    print(f"{label:<56}{med(kind + '-cold'):>10.3f}{med(kind + '-nochange'):>17.3f}")
for kind, label in rows[1:]:
    print(f"quarvex / {label:<46}{med('qx-cold') / med(kind + '-cold'):>10.2f}"
          f"{med('qx-nochange') / med(kind + '-nochange'):>17.2f}")
EOF
