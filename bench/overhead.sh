#!/usr/bin/env bash
# Fixed cost of a run: quarvex /Q on a one-file project whose compiler does
# nothing (the fake compiler with no script), against starting that compiler
# directly.
#
#   bench/overhead.sh [QUARVEX] [FAKEDMD]       (RUNS=n to change the run count)
set -euo pipefail

. "$(dirname "$0")/common.sh" "$@" -- hyperfine python3
runs=${RUNS:-100}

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
