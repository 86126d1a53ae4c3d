#!/usr/bin/env bash
# Source walk: quarvex /Q in the root of a generated tree of 100,000 entries,
# against find and against the two floors of walk_floor: one listing per
# directory and two stats per entry by full path (what the walk did before it
# kept each entry's first answer), and one stat per entry (--once: the least it
# has to do now). The compiler is the fake one with no script, so it does
# nothing; its start is part of quarvex's figure.
#
#   bench/walk.sh [QUARVEX] [FAKEDMD]       (RUNS=n to change the run count)
set -euo pipefail

. "$(dirname "$0")/common.sh" "$@" -- hyperfine python3 g++ find
runs=${RUNS:-10}

# A short root keeps the ~33,000 paths short; whether they fit on one command
# line or go through the response file, the script says.
tmp=$(mktemp -d /tmp/qxw.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/t
floor=$tmp/walk_floor
g++ -O2 -std=c++20 -o "$floor" "$repo/bench/walk_floor.cc"

# 100,000 entries, fixed seed: ~10% folders, ~33% sources (a few .D), the
# rest other files (.di and .dd look like sources but are not); entries at
# most 6 levels below the root.
python3 - "$root" <<'EOF'
import os, random, sys
rng = random.Random(20240601)
root = sys.argv[1]
os.mkdir(root)
dirs = [(root, 0)]          # (path, depth) of folders that may take entries
count = {root: 0}

def name36(n):
    s = ""
    while True:
        n, r = divmod(n, 36)
        s = "0123456789abcdefghijklmnopqrstuvwxyz"[r] + s
        if n == 0:
            return s

for _ in range(100_000):
    parent, depth = rng.choice(dirs)
    n = count[parent]
    count[parent] = n + 1
    r = rng.random()
    if r < 0.10:
        path = os.path.join(parent, "d" + name36(n))
        os.mkdir(path)
        count[path] = 0
        if depth + 1 < 6:
            dirs.append((path, depth + 1))
        continue
    if r < 0.43:
        ext = ".D" if rng.random() < 0.02 else ".d"
    else:
        ext = rng.choice([".o", ".txt", ".di", ".dd", ""])
    open(os.path.join(parent, name36(n) + ext), "w").close()
EOF
cp "$fake" "$root/dmd"
unset FAKEDMD_SCRIPT
# The fake compiler's record of its arguments is not wanted here.
export FAKEDMD_RECORD=/dev/null

cd "$root"
# One run outside the timing: check that the three agree and whether the
# compiler could be started with all the paths.
want=$(find "$root" -name '*.[dD]' -type f | wc -l)
got_floor=$("$floor" "$root")
got_once=$("$floor" --once "$root")
qx_out=$(FAKEDMD_RECORD=$tmp/record "$qx" /Q) || true
got_qx=$(sed -n 's/^Total source files \([0-9]*\).*/\1/p' <<<"$qx_out")
# Each path becomes one argv string (quotes removed, NUL added) plus a pointer.
argv_bytes=$(( $(find "$root" -name '*.[dD]' -type f -printf '%p\n' | wc -c) + 8 * want ))
if grep -q 'Failed to create proccess !' <<<"$qx_out"; then
  spawn="failed (\"Failed to create proccess !\"): command line too long; the walk is still measured"
else
  how="on the command line"
  [ -f "$root/debug/quarvex.rsp" ] && how="through the response file debug/quarvex.rsp"
  spawn="started with $(grep -c '^arg=.*\.[dD]$' "$tmp/record" || true) source paths, $how"
fi
echo "sources: find $want, walk_floor $got_floor, walk_floor --once $got_once, quarvex ${got_qx:-?};" \
  "argv ~$argv_bytes bytes, ARG_MAX $(getconf ARG_MAX)"
echo "compiler start: $spawn"
[[ $want == "$got_floor" && $want == "$got_once" && $want == "$got_qx" ]] || { echo "source counts differ" >&2; exit 1; }

hyperfine -N -i --warmup 3 --runs "$runs" --export-json "$tmp/walk.json" \
  -n quarvex "'$qx' /Q" \
  -n walk_floor "'$floor' '$root'" \
  -n "walk_floor --once" "'$floor' --once '$root'" \
  -n find "find '$root' -name '*.[dD]' -type f"

python3 - "$tmp/walk.json" <<'EOF'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"\n{'walk of 100,000 entries':<26}{'median ms':>10}")
for k in ("quarvex", "walk_floor", "walk_floor --once", "find"):
    print(f"{k:<26}{m[k] * 1000:>10.1f}")
print(f"{'quarvex / walk_floor':<26}{m['quarvex'] / m['walk_floor']:>10.2f}   (goal <= 1.5)")
print(f"{'quarvex / --once':<26}{m['quarvex'] / m['walk_floor --once']:>10.2f}   (goal <= 1.0)")
print(f"{'quarvex / find':<26}{m['quarvex'] / m['find']:>10.2f}")
EOF
