#!/usr/bin/env bash
# Relay throughput: the fake compiler writes 2,000,000 lines of 80 bytes;
# quarvex /Q relays them to a file, against the same child piped through cat
# to a file.
#
#   bench/relay.sh [QUARVEX] [FAKEDMD]       (RUNS=n to change the run count)
set -euo pipefail

. "$(dirname "$0")/common.sh" "$@" -- hyperfine python3 cat grep
runs=${RUNS:-5}
lines=2000000
len=80

tmp=$(mktemp -d /tmp/qxr.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
proj=$tmp/p
out=$tmp/out.txt
mkdir "$proj"
echo 'void main() {}' > "$proj/main.d"
# quarvex looks for dmd in the current folder first; the fake compiler reads
# the script beside itself.
cp "$fake" "$proj/dmd"
echo "spam $lines $len" > "$proj/fakedmd.script"
unset FAKEDMD_SCRIPT
# The fake compiler's record of its arguments is not wanted here.
export FAKEDMD_RECORD=/dev/null

cd "$proj"
# One run of each outside the timing: both must deliver every line.
for cmd in "'$qx' /Q > '$out'" "./dmd | cat > '$out'"; do
  sh -c "$cmd" || { echo "failed: $cmd" >&2; exit 1; }
  n=$(grep -c -x "x\{$((len - 1))\}" "$out" || true)
  [[ $n == "$lines" ]] || { echo "$cmd: $n of $lines lines arrived" >&2; exit 1; }
done

hyperfine --warmup 1 --runs "$runs" --export-json "$tmp/relay.json" \
  -n quarvex "'$qx' /Q > '$out'" \
  -n cat "./dmd | cat > '$out'"

python3 - "$tmp/relay.json" $((lines * len)) <<'EOF'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
mb = int(sys.argv[2]) / 1e6
print(f"\n{'relay of %.0f MB' % mb:<22}{'median s':>10}{'MB/s':>10}")
for k in ("quarvex", "cat"):
    print(f"{k:<22}{m[k]:>10.3f}{mb / m[k]:>10.1f}")
print(f"{'throughput quarvex/cat':<22}{m['cat'] / m['quarvex']:>10.2f}   (goal >= 0.8)")
EOF
