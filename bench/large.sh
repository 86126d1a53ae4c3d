#!/usr/bin/env bash
# A project of 30,000 modules built end to end by quarvex with the real
# compiler (ldmd2): its command line (some 2.6 MB) passes the usual 2 MiB of
# argument space, so the arguments go through the response file. Prints the
# wall time of the whole build, quarvex's own time before the compiler starts
# (walk, command line, response file) and its share of the run, quarvex's peak
# memory, and the size of the response file. Then, with a compiler that does
# nothing, quarvex handing over the same arguments through the response file
# against the plain command line (a large stack limit makes them fit).
#
#   bench/large.sh [QUARVEX] [FAKEDMD]     (RUNS=n builds, default 3; MODULES=n, default 30000)
set -euo pipefail

. "$(dirname "$0")/common.sh" "$@" -- hyperfine python3 ldmd2
runs=${RUNS:-3}
modules=${MODULES:-30000}

tmp=$(mktemp -d /tmp/qxl.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
proj=$tmp/proj
src=$proj/src

# Every module adds its number to a total when the program starts.
python3 - "$src" "$modules" <<'EOF'
import os, sys
src, count = sys.argv[1], int(sys.argv[2])
mods = os.path.join(src, "generated", "modules_of_the_large_project_bench")
os.makedirs(mods)
open(os.path.join(src, "counter.d"), "w").write("module counter;\n__gshared long total;\n")
open(os.path.join(src, "app.d"), "w").write('import counter, std.stdio;\nvoid main() { writeln("total ", total); }\n')
for i in range(count):
    with open(os.path.join(mods, f"module_{i:05}.d"), "w") as f:
        f.write(f"module module_{i:05};\nimport counter;\nshared static this() {{ total += {i}; }}\n")
EOF
printf 'subdir=src\nouputfile=large\n' >"$proj/large.ini"
expected="total $((modules * (modules - 1) / 2))"

# The compiler: notes when it starts and quarvex's peak memory so far (all of
# quarvex's work but the relay is done by then), then runs ldmd2.
mkdir "$tmp/bin"
cat >"$tmp/bin/dmd" <<EOF
#!/usr/bin/env bash
date +%s%N >"$tmp/compiler-start"
awk '/^VmHWM:/ { print \$2 }' /proc/\$PPID/status >"$tmp/quarvex-hwm"
exec "$(command -v ldmd2)" "\$@"
EOF
chmod +x "$tmp/bin/dmd"

cd "$proj"
echo "Building $modules modules $runs times with ldmd2 ..."
: >"$tmp/builds"
for ((r = 0; r < runs; r++)); do
  rm -rf "$src/debug"
  start=$(date +%s%N)
  PATH="$tmp/bin:$PATH" "$qx" large.ini >"$tmp/out" 2>&1 || { cat "$tmp/out"; echo "the build failed" >&2; exit 1; }
  end=$(date +%s%N)
  [ -f "$src/debug/quarvex.rsp" ] || { echo "no response file was used" >&2; exit 1; }
  out=$("$src/debug/large")
  [ "$out" = "$expected" ] || { echo "the program printed '$out', not '$expected'" >&2; exit 1; }
  echo "$((end - start)) $(($(cat "$tmp/compiler-start") - start)) $(cat "$tmp/quarvex-hwm")" >>"$tmp/builds"
done
rsp_bytes=$(wc -c <"$src/debug/quarvex.rsp")
rsp_lines=$(wc -l <"$src/debug/quarvex.rsp")

# The same run with a compiler that does nothing: through the response file
# (the usual stack limit), and with the plain command line (a stack limit
# large enough for it).
cp "$fake" "$src/dmd"
unset FAKEDMD_SCRIPT
export FAKEDMD_RECORD=/dev/null
cd "$src"
ulimit -S -s 8192
"$qx" /Q >/dev/null
[ -f "$src/debug/quarvex.rsp" ] || { echo "no response file under an 8 MiB stack" >&2; exit 1; }
rm "$src/debug/quarvex.rsp"
(ulimit -S -s unlimited; exec "$qx" /Q) >/dev/null
[ ! -f "$src/debug/quarvex.rsp" ] || { echo "a response file under an unlimited stack" >&2; exit 1; }
hyperfine -N --warmup 2 --runs 10 --export-json "$tmp/own.json" \
  -n response-file "bash -c 'ulimit -S -s 8192; exec \"$qx\" /Q'" \
  -n plain "bash -c 'ulimit -S -s unlimited; exec \"$qx\" /Q'"

python3 - "$tmp/builds" "$tmp/own.json" "$modules" "$rsp_bytes" "$rsp_lines" <<'EOF'
import json, statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
wall = statistics.median(r[0] for r in rows) / 1e6
own = statistics.median(r[1] for r in rows) / 1e6
hwm = max(r[2] for r in rows)
m = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[2]))["results"]}
modules, size, lines = sys.argv[3], int(sys.argv[4]), sys.argv[5]
print(f"\n{modules} modules, ldmd2, median of {len(rows)} builds")
print(f"{'wall time of the build':<44}{wall:>10.0f} ms")
print(f"{'quarvex before the compiler starts':<44}{own:>10.0f} ms  ({own / wall:.1%} of the run)")
print(f"{'peak memory of quarvex':<44}{hwm / 1024:>10.1f} MB")
print(f"{'response file':<44}{size / 1e6:>10.2f} MB  ({lines} lines)")
print(f"\nquarvex with a compiler that does nothing, median of 10")
print(f"{'through the response file':<44}{m['response-file']:>10.1f} ms")
print(f"{'plain command line':<44}{m['plain']:>10.1f} ms")
print(f"{'response file / plain':<44}{m['response-file'] / m['plain']:>10.2f}")
EOF
