#!/usr/bin/env bash
# Fixed cost of a run: quarvex /Q on a one-file project whose compiler does
# nothing (the fake compiler with no script), against starting that compiler
# directly.
#
#   bench/overhead.sh [QUARVEX] [FAKEDMD]       (RUNS=n to change the run count)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
qx=$(realpath -m "${1:-$repo/build/release/quarvex/quarvex}")
fake=$(realpath -m "${2:-$repo/build/release/tests/fakedmd}")
runs=${RUNS:-100}

for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine python3)" >&2; exit 1; }
done
for f in "$qx" "$fake"; do
  [[ -x $f ]] || { echo "not found: $f (build: ninja -C build/release quarvex fakedmd)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/qxo.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
proj=$tmp/p
mkdir "$proj"
echo 'void main() {}' > "$proj/main.d"
cp "$fake" "$proj/dmd"
unset FAKEDMD_SCRIPT
# The fake compiler's record of its arguments is not wanted here.
export FAKEDMD_RECORD=/dev/null

cd "$proj"
"$qx" /Q >/dev/null || { echo "quarvex /Q failed in a one-file project" >&2; exit 1; }

hyperfine -N --warmup 10 --runs "$runs" --export-json "$tmp/overhead.json" \
  -n quarvex "'$qx' /Q" \
  -n dmd ./dmd

python3 - "$tmp/overhead.json" <<'EOF'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"\n{'one-file project':<22}{'median ms':>10}")
for k in ("quarvex", "dmd"):
    print(f"{k:<22}{m[k] * 1000:>10.2f}")
print(f"{'quarvex - dmd':<22}{(m['quarvex'] - m['dmd']) * 1000:>10.2f}")
EOF
