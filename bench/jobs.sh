#!/usr/bin/env bash
# Builds in groups side by side (jobs=0) against the one compiler call, with
# ldmd2, side by side in one run: a full build from clean with one call, the
# same with jobs=0, and, with jobs=0 and incremental, the rebuild after a
# one-module edit. For each: wall time, the processor time of all the
# compilers together, and the peak memory of the whole build (quarvex and
# every compiler it runs at once, sampled). Where the project has a dub.json
# or dub.sdl, `dub build --build-mode=singleFile --parallel` on the same
# sources as well.
#
#   bench/jobs.sh [QUARVEX]                           a generated project
#   bench/jobs.sh QUARVEX PROJECT CONFIG EDIT         a checkout of a project
#
# PROJECT is a folder (copied, never changed); CONFIG a quarvex configuration
# file that builds it from the copy's root (without jobs and incremental);
# EDIT the module, relative to PROJECT, that the edit changes: one that few
# others import. RUNS=n full builds of each kind (default 3), EDITS=n edits
# (default 3); DUB_ARGS are added to the dub command (e.g. a configuration),
# DUB=0 leaves dub out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
qx=$(realpath -m "${1:-$repo/build/release/quarvex/quarvex}")
[[ -x $qx ]] || { echo "not found: $qx (build: cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
for tool in python3 ldmd2; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install python3 ldc)" >&2; exit 1; }
done
runs=${RUNS:-3}
edits=${EDITS:-3}

tmp=$(mktemp -d /tmp/qxj.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME"
proj=$tmp/proj

if [ $# -ge 4 ]; then
  cp -r "$(realpath "$2")" "$proj"
  rm -rf "$proj/.git"
  grep -viE '^[[:space:]]*(jobs|incremental)[[:space:]]*=' "$3" >"$tmp/base.ini"
  edit=$4
  name="$(basename "$(realpath "$2")")"
else
  # 24 packages of 25 modules; each module uses Phobos and the module before
  # it, so that every compiler call has imports to analyse, as real ones do.
  python3 - "$proj" <<'EOF'
import os, sys
root = os.path.join(sys.argv[1], "source")
pkgs, mods = 24, 25
for p in range(pkgs):
    os.makedirs(os.path.join(root, f"pkg{p:02}"))
    for m in range(mods):
        imp = f"import pkg{p:02}.m{m - 1:02};" if m else ""
        prev = f"pkg{p:02}.m{m - 1:02}.f(x)" if m else "x"
        with open(os.path.join(root, f"pkg{p:02}", f"m{m:02}.d"), "w") as f:
            f.write(f"module pkg{p:02}.m{m:02};\nimport std.algorithm, std.range, std.conv;\n{imp}\n"
                    f"int f(int x) {{ return cast(int) iota(x % 7 + {m}).map!(a => a * 2).filter!(a => a % 3).sum"
                    f" + {prev} % 1000; }}\n"
                    f"string g() {{ return to!string(f({p * mods + m})); }}\n")
with open(os.path.join(root, "app.d"), "w") as f:
    f.write("import std.stdio;\n" + "".join(f"import pkg{p:02}.m{mods - 1:02};\n" for p in range(pkgs)))
    f.write("void main() { long s;\n" + "".join(f"  s += pkg{p:02}.m{mods - 1:02}.f({p});\n" for p in range(pkgs)))
    f.write('  writeln(s); }\n')
open(os.path.join(sys.argv[1], "dub.json"), "w").write('{ "name": "bench", "targetType": "executable" }\n')
EOF
  printf 'subdir=source\nouputfile=bench\n' >"$tmp/base.ini"
  edit=source/pkg07/m24.d
  name="generated (601 modules)"
fi
printf 'dmdcmd=%s\n' "$(command -v ldmd2)" >>"$tmp/base.ini"
[ -f "$proj/$edit" ] || { echo "no module $edit in the project" >&2; exit 1; }
cp "$tmp/base.ini" "$proj/one.ini"
{ cat "$tmp/base.ini"; echo "jobs=0"; } >"$proj/jobs.ini"
{ cat "$tmp/base.ini"; echo "jobs=0"; echo "incremental=1"; } >"$proj/inc.ini"

# The builds' folders: wherever the configuration's subdir lines lead.
subdir=$(sed -n 's/^[[:space:]]*subdir[[:space:]]*=[[:space:]]*//p' "$tmp/base.ini" | paste -sd/ -)
work=$proj${subdir:+/$subdir}

# measure OUTPUT COMMAND...: wall time, processor time and peak memory.
measure() {
  local out=$1
  shift
  python3 "$repo/bench/measure.py" "$out" "$@"
}
check() {
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(r["status"])' "$1" ||
    { cat "$2" >&2; echo "the build failed" >&2; exit 1; }
}

cd "$proj"
: >"$tmp/results"
echo "Building $name: $runs full builds each with one call and with jobs=0, $edits edits with incremental ..."
for ((r = 0; r < runs; r++)); do
  for kind in one jobs; do
    rm -rf "$work/debug"
    m=$(measure "$tmp/$kind.out" "$qx" "$kind.ini")
    check "$m" "$tmp/$kind.out"
    echo "$kind $m" >>"$tmp/results"
  done
done
grep -q '^Compiling [0-9]* groups' "$tmp/jobs.out" || { cat "$tmp/jobs.out"; echo "jobs=0 built no groups" >&2; exit 1; }
groups=$(sed -n 's/^Compiling \([0-9]*\) groups, \([0-9]*\) at a time$/\1 groups, \2 at a time/p' "$tmp/jobs.out")

rm -rf "$work/debug"
"$qx" inc.ini >"$tmp/inc.out" 2>&1 || { cat "$tmp/inc.out"; exit 1; }
for ((e = 0; e < edits; e++)); do
  printf '\n// edit %d\n' "$e" >>"$proj/$edit"
  m=$(measure "$tmp/edit.out" "$qx" inc.ini)
  check "$m" "$tmp/edit.out"
  echo "edit $m" >>"$tmp/results"
done
recompiled=$(sed -n 's/^Compiling \([0-9]*\) groups.*/\1/p' "$tmp/edit.out")

if [ "${DUB:-1}" != 0 ] && { [ -f "$proj/dub.json" ] || [ -f "$proj/dub.sdl" ]; }; then
  if command -v dub >/dev/null; then
    for ((r = 0; r < runs; r++)); do
      rm -rf "$proj/.dub"
      # shellcheck disable=SC2086
      m=$(measure "$tmp/dub.out" dub build --root="$proj" --compiler=ldmd2 --skip-registry=all -q \
        --build-mode=singleFile --parallel ${DUB_ARGS:-})
      check "$m" "$tmp/dub.out"
      echo "dub $m" >>"$tmp/results"
    done
  else
    echo "(dub not found: apt-get install dub, to compare with its parallel mode)"
  fi
fi

python3 - "$tmp/results" "$name" "$groups" "${recompiled:-0}" <<'EOF'
import json, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, data = line.split(" ", 1)
    rows.setdefault(kind, []).append(json.loads(data))
med = lambda kind, key: statistics.median(r[key] for r in rows[kind])
one = med("one", "wall")
labels = [("one", "one call, from clean"), ("jobs", f"jobs=0 ({sys.argv[3]})"),
          ("edit", f"one module edited ({sys.argv[4]} groups + link)"),
          ("dub", "dub --build-mode=singleFile --parallel")]
print(f"\n{sys.argv[2]}, ldmd2, medians")
print(f"{'build':<46}{'wall s':>9}{'cpu s':>9}{'peak MB':>9}{'/ one call':>12}")
for kind, label in labels:
    if kind not in rows:
        continue
    wall = med(kind, "wall")
    print(f"{label:<46}{wall:>9.2f}{med(kind, 'cpu'):>9.1f}{med(kind, 'peak') / 1e6:>9.0f}{wall / one:>12.2f}")
EOF
