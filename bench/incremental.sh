#!/usr/bin/env bash
# incremental=1 against dub: the same generated project of 300 modules, built
# with ldmd2 by quarvex and by `dub build` (Debian's dub, installed when
# missing, kept off the network), side by side: a first build, a build with
# nothing changed, and a build after one module was touched.
#
#   bench/incremental.sh [QUARVEX]            (RUNS=n for the no-change runs)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
qx=$(realpath -m "${1:-$repo/build/release/quarvex/quarvex}")
[[ -x $qx ]] || { echo "not found: $qx (build: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
if ! command -v dub >/dev/null; then
  [[ $(id -u) == 0 ]] || { echo "dub missing: apt-get install dub" >&2; exit 1; }
  apt-get install -y dub >/dev/null
fi
for tool in hyperfine python3 ldmd2 dub; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine python3 ldc dub)" >&2; exit 1; }
done
runs=${RUNS:-30}
modules=300

tmp=$(mktemp -d /tmp/qxi.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# dub keeps its settings and package cache below HOME; a HOME of its own keeps
# the user's out of the comparison.
export HOME=$tmp/home
mkdir -p "$HOME"

# One project, copied for each tool so that neither sees the other's files.
gen=$tmp/gen
mkdir -p "$gen/source"
{
  echo 'module app;'
  echo 'import core.stdc.stdio;'
  for ((i = 0; i < modules; i++)); do printf 'import m%03d;\n' "$i"; done
  echo 'void main() {'
  echo '  long sum;'
  for ((i = 0; i < modules; i++)); do printf '  sum += f%03d(%d) + S%03d(%d).twice;\n' "$i" "$i" "$i" "$i"; done
  echo '  printf("%lld\n", sum);'
  echo '}'
} > "$gen/source/app.d"
for ((i = 0; i < modules; i++)); do
  {
    printf 'module m%03d;\nint f%03d(int x) { int s; foreach (k; 0 .. x) s += k %% 7; return s + x; }\n' "$i" "$i"
    printf 'struct S%03d { int v; int twice() const { return 2 * v; } string toString() const { return "S"; } }\n' "$i"
  } > "$gen/source/m$(printf %03d "$i").d"
done
printf '{ "name": "bench", "targetType": "executable" }\n' > "$gen/dub.json"
printf 'subdir=source\nouputfile=bench\nincremental=1\ndmdcmd=%s\n' "$(command -v ldmd2)" > "$gen/bench.ini"
cp -r "$gen" "$tmp/q"
cp -r "$gen" "$tmp/d"

quarvex="cd '$tmp/q' && '$qx' bench.ini > /dev/null"
dub="dub build --root='$tmp/d' --compiler=ldmd2 --skip-registry=all -q"
clean_q="rm -rf '$tmp/q/source/debug'"
clean_d="rm -rf '$tmp/d/.dub' '$tmp/d/bench'"
touch_q="touch '$tmp/q/source/m150.d'"
touch_d="touch '$tmp/d/source/m150.d'"

# Both must build a program that runs, and skip the second time.
sh -c "$quarvex" && sh -c "$dub"
[[ $("$tmp/q/source/debug/bench") == $("$tmp/d/bench") ]] || { echo "the two programs differ" >&2; exit 1; }
out=$(cd "$tmp/q" && "$qx" bench.ini)
grep -q 'Nothing changed since the last build' <<<"$out" || { echo "quarvex did not skip:"$'\n'"$out" >&2; exit 1; }

hyperfine --runs 5 --export-json "$tmp/first.json" \
  -n quarvex --prepare "$clean_q" "$quarvex" \
  -n dub --prepare "$clean_d" "$dub"
hyperfine --warmup 3 --runs "$runs" --export-json "$tmp/nochange.json" \
  -n quarvex "$quarvex" \
  -n dub "$dub"
hyperfine --runs 5 --export-json "$tmp/touched.json" \
  -n quarvex --prepare "$touch_q" "$quarvex" \
  -n dub --prepare "$touch_d" "$dub"

python3 - "$tmp" <<'EOF'
import json, sys
rows = []
for name, label in (("first", "first build"), ("nochange", "nothing changed"), ("touched", "one module touched")):
    m = {r["command"]: r["median"] for r in json.load(open(f"{sys.argv[1]}/{name}.json"))["results"]}
    rows.append((label, m["quarvex"], m["dub"]))
print(f"\n{'300 modules, ldmd2':<22}{'quarvex s':>11}{'dub s':>9}{'quarvex/dub':>13}")
for label, q, d in rows:
    print(f"{label:<22}{q:>11.3f}{d:>9.3f}{q / d:>13.2f}")
print("goal: nothing changed at most 0.5 of dub's time")
EOF
