#!/usr/bin/env bash
# The cache on a checkout of a real project, with ldmd2, side by side in one
# run: a clean build as the one call, a clean build in groups (jobs=0) with
# an empty cache, and a clean build with the cache that build left (every
# group found: the hashing, the objects copied and the final call); a clean
# build from a team's server with no folder cache (nginx on loopback, started
# here with scripts/nginx-up, the entries the previous build uploaded); then
# a run with nothing changed with incremental, with and without the cache.
# Wall time, the processor time of all compilers and the peak memory of the
# whole build; medians, and the ratio to the one call.
#
#   bench/cache_builds.sh QUARVEX PROJECT CONFIG
#
# PROJECT is a folder (copied, never changed); CONFIG a quarvex configuration
# file that builds it from the copy's root (without jobs, incremental and
# cache). RUNS=n builds of each kind (default 3), NOCHANGE=n runs with
# nothing changed (default 10).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 3 ] || { sed -n '2,17p' "$0" >&2; exit 2; }
qx=$(realpath -m "$1")
[[ -x $qx ]] || { echo "not found: $qx (build: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
for tool in python3 ldmd2; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install python3 ldc)" >&2; exit 1; }
done
runs=${RUNS:-3}
nochange=${NOCHANGE:-10}
unset QUARVEX_CACHE QUARVEX_REMOTE_CACHE

tmp=$(mktemp -d /tmp/qxc.XXXXXX)
export QX_NGINX_DIR=$tmp/nginx
trap '"$repo/scripts/nginx-up" --stop; rm -rf "$tmp"' EXIT
command -v nginx >/dev/null || { echo "missing nginx (apt-get install nginx)" >&2; exit 1; }
"$repo/scripts/nginx-up" >/dev/null
# shellcheck disable=SC1091
. "$QX_NGINX_DIR/env"
proj=$tmp/proj
cache=$tmp/cache
cp -r "$(realpath "$2")" "$proj"
rm -rf "$proj/.git"
grep -viE '^[[:space:]]*(jobs|incremental|cache|cachesize)[[:space:]]*=' "$3" >"$tmp/base.ini"
printf 'dmdcmd=%s\n' "$(command -v ldmd2)" >>"$tmp/base.ini"
name=$(basename "$(realpath "$2")")
cp "$tmp/base.ini" "$proj/one.ini"
{ cat "$tmp/base.ini"; echo "cache=$cache"; } >"$proj/cache.ini"
{ cat "$tmp/base.ini"; echo "remotecache=$QX_TEST_HTTP/rw/bench"; } >"$proj/remote.ini"
{ cat "$tmp/base.ini"; echo "jobs=0"; echo "incremental=1"; } >"$proj/inc.ini"
{ cat "$tmp/base.ini"; echo "cache=$cache"; echo "incremental=1"; } >"$proj/inccache.ini"

# The builds' folders: wherever the configuration's subdir lines lead.
subdir=$(sed -n 's/^[[:space:]]*subdir[[:space:]]*=[[:space:]]*//p' "$tmp/base.ini" | paste -sd/ -)
work=$proj${subdir:+/$subdir}
clean() { rm -rf "$work/debug" "$work/release"; }

measure() {
  local out=$1
  shift
  python3 "$repo/bench/measure.py" "$out" "$@"
}
# record KIND OUT CONFIG: one measured build, its figures kept under KIND.
record() {
  local m
  m=$(measure "$2" "$qx" "$3")
  python3 -c 'import json,sys; sys.exit(json.loads(sys.argv[1])["status"])' "$m" ||
    { cat "$2" >&2; echo "the build failed" >&2; exit 1; }
  echo "$1 $m" >>"$tmp/results"
}

cd "$proj"
: >"$tmp/results"
echo "Building $name: $runs clean builds each as one call, with an empty cache and with a warm cache ..."
for ((r = 0; r < runs; r++)); do
  clean
  record one "$tmp/one.out" one.ini
  clean
  rm -rf "$cache"
  record cold "$tmp/cold.out" cache.ini
  clean
  record warm "$tmp/warm.out" cache.ini
  clean
  rm -rf "$QX_NGINX_DIR/www/rw/bench"
  "$qx" remote.ini >"$tmp/fill.out" 2>&1 || { cat "$tmp/fill.out"; exit 1; }
  clean
  record server "$tmp/server.out" remote.ini
done
[ "$(sed -n 's/^Cache: \([0-9]*\) of \([0-9]*\) groups found in .*/\1 \2/p' "$tmp/server.out" | tr ' ' '\n' | uniq | wc -l)" = 1 ] ||
  { cat "$tmp/server.out"; echo "the build from the server compiled" >&2; exit 1; }
groups=$(sed -n 's/^Cache: \([0-9]*\) of \([0-9]*\) groups found in .*/\1 of \2/p' "$tmp/warm.out")
case $groups in
  "") cat "$tmp/warm.out"; echo "the cached build built no groups" >&2; exit 1 ;;
  *" of "*) [ "${groups% of *}" = "${groups#* of }" ] || { cat "$tmp/warm.out"; echo "a warm clean build compiled" >&2; exit 1; } ;;
esac

echo "... and $nochange runs each with nothing changed, with incremental, with and without the cache ..."
for kind in inc inccache; do
  clean
  "$qx" "$kind.ini" >"$tmp/$kind.first" 2>&1 || { cat "$tmp/$kind.first"; exit 1; }
  for ((r = 0; r < nochange; r++)); do
    record "$kind" "$tmp/$kind.out" "$kind.ini"
  done
  grep -qx 'Nothing changed since the last build' "$tmp/$kind.out" || { cat "$tmp/$kind.out"; exit 1; }
done

python3 - "$tmp/results" "$name" "$groups" <<'EOF'
import json, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, data = line.split(" ", 1)
    rows.setdefault(kind, []).append(json.loads(data))
med = lambda kind, key: statistics.median(r[key] for r in rows[kind])
one = med("one", "wall")
labels = [("one", "one call, from clean"), ("cold", "jobs=0, empty cache, from clean"),
          ("warm", f"warm cache, from clean ({sys.argv[3]} groups found)"),
          ("server", "from the server, no folder cache, from clean"),
          ("inc", "nothing changed, incremental"), ("inccache", "nothing changed, incremental and cache")]
print(f"\n{sys.argv[2]}, ldmd2, medians")
print(f"{'build':<50}{'wall s':>9}{'cpu s':>9}{'peak MB':>9}{'/ one call':>12}")
for kind, label in labels:
    wall = med(kind, "wall")
    print(f"{label:<50}{wall:>9.3f}{med(kind, 'cpu'):>9.1f}{med(kind, 'peak') / 1e6:>9.0f}{wall / one:>12.3f}")
print(f"\nnothing changed, with the cache against without: {med('inccache', 'wall') / med('inc', 'wall'):.2f}")
EOF
