#!/usr/bin/env bash
# incremental=1 with the real compiler (ldmd2) when what the compiler read is
# taken from under it while it runs, and the files then at those paths all
# date from before the build's start:
#  - a folder of sources swapped for an older copy (mv pa pa.new && mv
#    pa.old pa);
#  - a generator's output folder renamed into place (mv gen.tmp gen);
#  - the folder of a text that only the compiler knows to read
#    (-Jviews, import("v.txt")) swapped for an older copy;
#  - a link to a folder of sources pointed elsewhere (ln -sfn);
# each time the next run must build, and the program must say what the tree
# now says; the run after it skips. Then a source dated an hour ahead (touch
# -d): the run that finds it builds and names it once, the next one skips;
# and Emacs' lock of a source with unsaved changes, a link to nothing named
# .#app.d, which is no source. All of it with one compiler call (jobs=1),
# then in groups side by side (jobs=0, with 50 more modules so that groups
# form).
#   scripts/swaps-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when ldmd2 is not installed.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/quarvex-swaps-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
ldmd2=$(command -v ldmd2 || true)
if [ -z "$ldmd2" ]; then
  echo "skipped: ldmd2 not found (apt-get install ldc)"
  exit 77
fi

for jobs in 1 0; do
  where="jobs=$jobs"
  proj=$work/proj-$jobs
  keep=$work/keep-$jobs
  rm -rf "$proj" "$keep"
  mkdir -p "$proj/bin" "$proj/pa" "$proj/gen" "$proj/views" "$keep"
  cd "$proj"
  # The compiler: ldmd2, then, while quarvex still waits for this call, the
  # hook when there is one and the call compiles the file it names. The
  # calls of a build in groups compile side by side under a shared lock; the
  # hook takes it alone, so that no call reads while a folder is half
  # swapped.
  cat >bin/dmd <<EOF
#!/bin/sh
flock -s '$proj/bin/lock' '$ldmd2' "\$@" || exit \$?
if [ -f '$proj/bin/hook' ]; then
  for arg in "\$@"; do
    case "\$arg" in *"\$(head -1 '$proj/bin/hook')"*)
      flock -x '$proj/bin/lock' sh '$proj/bin/hook'
      rm -f '$proj/bin/hook'
      break
    esac
  done
fi
EOF
  chmod +x bin/dmd
  printf 'dmdcmd=%s\nouputfile=app\nincremental=1\njobs=%s\ncompileflag=-Jviews\nexcludeddir=views bin\n' \
    "$proj/bin/dmd" "$jobs" >build.ini
  cat >app.d <<'D'
module app;
import core.stdc.stdio, pa.m, gen.g;
enum t = import("v.txt");
void main() { printf("V=%d G=%d T=%.*s\n", V, G, cast(int) t.length, t.ptr); }
D
  setv() { mkdir -p "$1" && printf 'module pa.m;\nenum int V = %d;\n' "$2" >"$1/m.d"; }
  setg() { mkdir -p "$1" && printf 'module gen.g;\nenum int G = %d;\n' "$2" >"$1/g.d"; }
  setv pa 1
  setg gen 1
  printf 'a' >views/v.txt
  if [ "$jobs" != 1 ]; then
    mkdir -p f g
    for ((i = 1; i <= 25; i++)); do
      echo "module f.x$i;" >"f/x$i.d"
      echo "module g.x$i;" >"g/x$i.d"
    done
  fi

  # check WANT VALUE: the run builds or skips as wanted, and the program
  # prints what is wanted.
  # shellcheck source=check-build.sh
  . "$scripts/check-build.sh"
  # A hook: the file whose compiling call runs it, then what it does.
  hook() { printf '%s\n%s\n' "$1" "$2" >bin/hook; }

  step="the first build"
  check built "V=1 G=1 T=a"
  check skipped "V=1 G=1 T=a"

  step="a folder of sources swapped for an older copy"
  setv "$keep/pa" 1
  setv pa 2
  hook pa/m.d "mv '$proj/pa' '$keep/pa-2' && mv '$keep/pa' '$proj/pa'"
  check built "V=2 G=1 T=a"
  check built "V=1 G=1 T=a"
  check skipped "V=1 G=1 T=a"

  step="a generator's folder renamed into place"
  setg "$keep/gen.tmp" 3
  setg gen 2
  hook gen/g.d "mv '$proj/gen' '$keep/gen-2' && mv '$keep/gen.tmp' '$proj/gen'"
  check built "V=1 G=2 T=a"
  check built "V=1 G=3 T=a"
  check skipped "V=1 G=3 T=a"

  step="the folder of a text only the compiler reads swapped"
  mkdir -p "$keep/views"
  printf 'b' >"$keep/views/v.txt"
  printf 'c' >views/v.txt
  hook app.d "mv '$proj/views' '$keep/views-c' && mv '$keep/views' '$proj/views'"
  check built "V=1 G=3 T=c"
  check built "V=1 G=3 T=b"
  check skipped "V=1 G=3 T=b"

  step="a link to a folder of sources pointed elsewhere"
  mv pa "$keep/l1"
  setv "$keep/l2" 5
  ln -s "$keep/l2" pa
  check built "V=5 G=3 T=b"
  setv "$keep/l2" 6
  hook pa/m.d "ln -sfn '$keep/l1' '$proj/pa'"
  check built "V=6 G=3 T=b"
  check built "V=1 G=3 T=b"
  check skipped "V=1 G=3 T=b"

  step="a source dated an hour ahead"
  touch -d '+1 hour' gen/g.d
  check built "V=1 G=3 T=b"
  named=$(grep -c "^$proj/gen/g.d: dated 3[56][0-9][0-9] s in the future\$" <<<"$out" || true)
  if [ "$named" != 1 ]; then
    printf '%s\n' "$out"
    echo "FAILED (jobs=$jobs, $step): named $named times, not once" >&2
    exit 1
  fi
  check skipped "V=1 G=3 T=b"
  check skipped "V=1 G=3 T=b"

  step="Emacs' lock of a source, a link to nothing"
  ln -s 'user@host.12345:1700000000' '.#app.d'
  check skipped "V=1 G=3 T=b"
  if ! grep -qxF "$proj/.#app.d: link to nothing, left out" <<<"$out"; then
    printf '%s\n' "$out"
    echo "FAILED (jobs=$jobs, $step): the link is not named" >&2
    exit 1
  fi
  rm '.#app.d'
done
echo "All swaps with ldmd2 passed."
