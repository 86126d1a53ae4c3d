#!/usr/bin/env bash
# Groups cut into parts when they are fewer than the calls that may run at
# once, and the memory bound, with ldmd2, side by side in one run:
#   - dub's sources (109 modules, debug) on every processor this process may
#     use: the one call; jobs=0 from clean (no measurements: the parts cut by
#     the sources' sizes), and with the measurements of the build before
#     kept (cut by measured time); jobs=0 with an earlier quarvex (the groups
#     whole, as before parts); `dub build --build-mode=singleFile --parallel`;
#   - the same under `taskset -c 0,1` (two processors: 7 groups, no group is
#     cut);
#   - GtkD's binding library (906 modules, -lib, release; 31 groups, more
#     than the processors): jobs=0 against the earlier quarvex;
#   - the peak memory of dub's jobs=0 build without a memory line and with
#     memory=MEMORY (default 4G), the measurements kept.
# Each kind RUNS times (default 3), interleaved; wall time, the processor
# time of all the compilers and the peak of the summed memory of the whole
# build (bench/measure.py), medians, and their ratios.
#
#   bench/parts.sh QUARVEX EARLIER_QUARVEX DUB_CHECKOUT [GTKD_CHECKOUT]
#
# The checkouts are copied, never changed (the search tool's fetch brings
# dlang/dub and gtkd-developers/GtkD). DUB=0 leaves dub's own build out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
qx=$(realpath "$1")
old=$(realpath "$2")
for tool in python3 ldmd2 taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install python3 ldc util-linux)" >&2; exit 1; }
done
runs=${RUNS:-3}
memory=${MEMORY:-4G}

tmp=$(mktemp -d /tmp/qxparts.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME"
ldmd2=$(command -v ldmd2)

cp -r "$(realpath "$3")" "$tmp/dub"
rm -rf "$tmp/dub/.git"
base="subdir=source
ouputfile=dub
compileflag=-preview=in -version=DubUseCurl -version=DubApplication
dmdcmd=$ldmd2"
printf '%s\n' "$base" >"$tmp/dub/one.ini"
printf '%s\njobs=0\n' "$base" >"$tmp/dub/jobs.ini"
printf '%s\njobs=0\nmemory=%s\n' "$base" "$memory" >"$tmp/dub/memory.ini"
gtkd=
if [ $# -ge 4 ]; then
  cp -r "$(realpath "$4")" "$tmp/gtkd"
  rm -rf "$tmp/gtkd/.git"
  printf 'subdir=generated/gtkd\nouputfile=libgtkd.a\ncompileflag=-lib\ndebug=0\njobs=0\ndmdcmd=%s\n' "$ldmd2" \
    >"$tmp/gtkd/jobs.ini"
  gtkd=$tmp/gtkd
fi

# measure RESULT_KIND PREFIX... COMMAND...: one timed run, its JSON line kept.
measure() {
  local kind=$1
  shift
  local m
  m=$(python3 "$repo/bench/measure.py" "$tmp/$kind.out" "$@")
  python3 -c 'import json,sys; sys.exit(json.loads(sys.argv[1])["status"])' "$m" ||
    { cat "$tmp/$kind.out" >&2; echo "$kind failed" >&2; exit 1; }
  echo "$kind $m" >>"$tmp/results"
}
# Everything the builds leave, the measurements too, or all but them.
clean() { rm -rf "$tmp/dub/source/debug" "$tmp/gtkd/generated/gtkd/release"; }
keepMeasured() { find "$tmp/dub/source/debug" -type f ! -name groups.measured -delete 2>/dev/null || true; }

: >"$tmp/results"
cd "$tmp/dub"
echo "dub's sources: $runs runs of each kind, on $(nproc) processors and on two ..."
for ((r = 0; r < runs; r++)); do
  for cpus in all two; do
    pin=()
    [ $cpus = two ] && pin=(taskset -c 0,1)
    clean
    measure "$cpus-one" "${pin[@]}" "$qx" one.ini
    clean
    measure "$cpus-earlier" "${pin[@]}" "$old" jobs.ini
    clean
    measure "$cpus-clean" "${pin[@]}" "$qx" jobs.ini
    grep -m1 '^Compiling' "$tmp/$cpus-clean.out" >"$tmp/$cpus-clean.line"
    keepMeasured
    measure "$cpus-measured" "${pin[@]}" "$qx" jobs.ini
    grep -m1 '^Compiling' "$tmp/$cpus-measured.out" >"$tmp/$cpus-measured.line"
    if [ $cpus = all ]; then
      keepMeasured
      measure all-memory "$qx" memory.ini
      if [ "${DUB:-1}" != 0 ]; then
        rm -rf "$tmp/dub/.dub" "$tmp/dub/bin"
        measure all-dub dub build --root="$tmp/dub" --compiler=ldmd2 --skip-registry=all -q \
          --build-mode=singleFile --parallel
      fi
    fi
  done
  if [ -n "$gtkd" ]; then
    (cd "$gtkd" && clean && measure gtkd-earlier "$old" jobs.ini && clean && measure gtkd-new "$qx" jobs.ini)
  fi
done
parts=$(grep -c '(in [0-9]* parts)' "$tmp/all-measured.out" || true)

python3 - "$tmp/results" "$(cat "$tmp/all-clean.line")" "$(cat "$tmp/all-measured.line")" \
  "$(cat "$tmp/two-measured.line")" "$parts" "$memory" <<'EOF'
import json, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, data = line.split(" ", 1)
    rows.setdefault(kind, []).append(json.loads(data))
med = lambda kind, key: statistics.median(r[key] for r in rows[kind])
# A table of medians, each wall time also as a ratio of the first row's and,
# where given, of another row's.
def table(title, labels, other=None):
    print(f"\n{title}")
    print(f"{'build':<52}{'wall s':>8}{'cpu s':>8}{'peak MB':>9}{'/ first':>9}" + (f"{'/ dub':>7}" if other else ""))
    first = med(labels[0][0], "wall")
    base = med(other, "wall") if other in rows else None
    for kind, label in labels:
        if kind not in rows:
            continue
        wall = med(kind, "wall")
        line = f"{label:<52}{wall:>8.2f}{med(kind, 'cpu'):>8.1f}{med(kind, 'peak') / 1e6:>9.0f}{wall / first:>9.2f}"
        print(line + (f"{wall / base:>7.2f}" if base else ""))
print(f"\nFrom clean: {sys.argv[2]}; measured: {sys.argv[3]}, {sys.argv[5]} groups in parts; two processors: {sys.argv[4]}")
table("dub's sources, ldmd2, every processor, medians", [
    ("all-one", "one call"),
    ("all-earlier", "jobs=0, the earlier quarvex (groups whole)"),
    ("all-clean", "jobs=0 from clean (cut by size)"),
    ("all-measured", "jobs=0 measured (cut by time)"),
    ("all-memory", f"jobs=0 measured, memory={sys.argv[6]}"),
    ("all-dub", "dub build --build-mode=singleFile --parallel")], "all-dub")
table("dub's sources, ldmd2, taskset -c 0,1, medians", [
    ("two-one", "one call"),
    ("two-earlier", "jobs=0, the earlier quarvex"),
    ("two-clean", "jobs=0 from clean"),
    ("two-measured", "jobs=0 measured")])
if "gtkd-new" in rows:
    table("GtkD's library, ldmd2, every processor, medians", [
        ("gtkd-earlier", "jobs=0, the earlier quarvex"),
        ("gtkd-new", "jobs=0")])
EOF
