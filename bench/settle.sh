#!/usr/bin/env bash
# The cost of telling an edit made just before a run from one made during the
# build, with incremental=1, on generated projects of 300 and 30,000 modules.
# The fake compiler stands in for ldmd2 (it writes a dependency list of every
# source and the program), so that only quarvex's own work is timed:
#  - the run with nothing changed (hyperfine);
#  - quarvex's time before the compiler starts after one module was edited,
#    long before the run (no wait) and just before it (the wait until the
#    file system's clock has passed the edit);
#  - what a content fingerprint would cost instead: reading and hashing every
#    source (hash_floor), which a fingerprint does for every input not
#    clearly older than the start (after a generator or a checkout, all of
#    them) on the build, and again on every run with nothing changed after it.
# With BASE, an earlier quarvex, the same runs side by side with it (each
# keeps a record of its own, in a copy of the project).
#
#   bench/settle.sh [QUARVEX] [FAKEDMD] [BASE]     (RUNS=n, default 15; SIZES="300 30000")
set -euo pipefail

. "$(dirname "$0")/common.sh" "${1:-}" "${2:-}" -- hyperfine python3 g++
new=$qx
base=${3:+$(realpath -m "$3")}
runs=${RUNS:-15}
sizes=${SIZES:-300 30000}

tmp=$(mktemp -d /tmp/qxs.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
g++ -O2 -std=c++20 -o "$tmp/hash_floor" "$repo/bench/hash_floor.cc"

# The compiler: notes the moment it starts, then the fake compiler.
mkdir "$tmp/bin"
cat >"$tmp/bin/dmd" <<EOF
#!/bin/sh
date +%s%N >"$tmp/compiler-start"
exec "$fake" "\$@"
EOF
chmod +x "$tmp/bin/dmd"
export FAKEDMD_RECORD=/dev/null FAKEDMD_SCRIPT=/dev/null

# The milliseconds from quarvex's start to the compiler's, median of $runs,
# each after `touch` of one module and, unless "now", a pause.
before_compiler() {
  local qx=$1 proj=$2 when=$3 module=$4 r start times=()
  for ((r = 0; r < runs; r++)); do
    touch "$module"
    [ "$when" = now ] || sleep 0.05
    start=$(date +%s%N)
    (cd "$proj" && "$qx" bench.ini >/dev/null)
    times+=($(( ($(cat "$tmp/compiler-start") - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

results=$tmp/results
: >"$results"
for n in $sizes; do
  gen=$tmp/gen-$n
  python3 - "$gen/src/generated" "$n" <<'EOF'
import os, sys
mods, count = sys.argv[1], int(sys.argv[2])
os.makedirs(mods)
for i in range(count):
    with open(os.path.join(mods, f"module_{i:05}.d"), "w") as f:
        f.write(f"module module_{i:05};\nshared static this() {{ }}\n")
EOF
  printf 'subdir=src\nouputfile=app\nincremental=1\ndmdcmd=%s\n' "$tmp/bin/dmd" >"$gen/bench.ini"
  module=src/generated/module_00000.d
  contenders=(new)
  [ -n "$base" ] && contenders+=(base)
  for who in "${contenders[@]}"; do
    qx=$new
    [ "$who" = base ] && qx=$base
    cp -r "$gen" "$tmp/$who-$n"
    # Written just now, the copy would cost the earlier quarvex one more build.
    sleep 0.05
    (cd "$tmp/$who-$n" && "$qx" bench.ini >/dev/null && "$qx" bench.ini | grep -q 'Nothing changed') ||
      { echo "$who did not skip on $n modules" >&2; exit 1; }
    long=$(before_compiler "$qx" "$tmp/$who-$n" long "$tmp/$who-$n/$module")
    now=$(before_compiler "$qx" "$tmp/$who-$n" now "$tmp/$who-$n/$module")
    sleep 0.05
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/$who-$n.json" \
      -n "$who" "bash -c 'cd \"$tmp/$who-$n\" && exec \"$qx\" bench.ini'" >/dev/null
    nochange=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['median'] * 1000)" "$tmp/$who-$n.json")
    echo "$n $who $long $now $nochange" >>"$results"
  done
  find "$gen/src" -name '*.d' >"$tmp/list-$n"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/hash-$n.json" \
    -n hash "bash -c 'exec \"$tmp/hash_floor\" < \"$tmp/list-$n\"'" >/dev/null
  hash=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['median'] * 1000)" "$tmp/hash-$n.json")
  echo "$n hash $hash" >>"$results"
done

python3 - "$results" <<'EOF'
import sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows[(f[0], f[1])] = [float(x) for x in f[2:]]
sizes = sorted({int(k[0]) for k in rows})
print(f"\n{'modules':>8} {'quarvex':>8} {'to compiler, edit long before':>31} {'edit just before':>17} {'nothing changed':>16}")
for n in sizes:
    for who in ("base", "new"):
        if (str(n), who) in rows:
            long, now, nochange = rows[(str(n), who)]
            print(f"{n:>8} {who:>8} {long:>28.1f} ms {now:>14.1f} ms {nochange:>13.1f} ms")
    if (str(n), "base") in rows:
        b, q = rows[(str(n), "base")], rows[(str(n), "new")]
        print(f"{'':>8} {'new/base':>8} {q[0] / b[0]:>31.2f} {q[1] / b[1]:>17.2f} {q[2] / b[2]:>16.2f}")
    print(f"{'':>8} {'hashing every source (a fingerprint of them all)':<50} {rows[(str(n), 'hash')][0]:>10.1f} ms")
EOF
