#!/usr/bin/env bash
# Builds stopped part way, with a real compiler (Debian's ldmd2): a generated
# project in groups (jobs=0, incremental), edited, built, and stopped at a
# random moment by SIGINT, SIGTERM or SIGKILL sent to quarvex alone; then
# built again to the end. No compiler of the stopped run may be left, and
# every program must print what a fresh one-call build of the same tree
# prints.
#   scripts/interrupt-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER] [ROUNDS]
set -euo pipefail
# shellcheck source=ldmd2-alone.sh
. "$(dirname "$0")/ldmd2-alone.sh" "$1" "${2:-}" quarvex-interrupt
rounds=${3:-8}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

proj=$work/proj
rm -rf "$proj"
mkdir -p "$proj"/{a,b,c}
cd "$proj"
# Each folder has one module that takes a moment to compile (compile-time
# evaluation), so that a stop finds compilers at work.
heavy='long heavy(long n) { long a = 1; foreach (i; 0 .. n) a = a * 6364136223846793005L + 1442695040888963407L; return a & 0xffff; }'
setHeavy() { printf 'module %s.h;\n%s\nenum long H = heavy(%d) + %d;\n' "$1" "$heavy" "$2" "$3" >"$1/h.d"; }
for p in a b c; do
  setHeavy "$p" 1500000 0
  for ((i = 0; i < 20; i++)); do printf 'module %s.m%d;\nint v() { return %d; }\n' "$p" "$i" "$i" >"$p/m$i.d"; done
done
cat >app.d <<'D'
module app;
import core.stdc.stdio;
static import a.h, b.h, c.h, a.m7, b.m7, c.m7;
void main() { printf("%lld %lld %lld %d\n", a.h.H, b.h.H, c.h.H, a.m7.v() + b.m7.v() + c.m7.v()); }
D
printf 'dmdcmd=%s\nouputfile=app\njobs=0\nincremental=1\n' "$ldmd2" >build.ini

fresh() {
  rm -rf "$work/fresh"
  mkdir -p "$work/fresh"
  cp -r app.d a b c "$work/fresh/"
  (cd "$work/fresh" && "$ldmd2" -g -debug -offresh app.d a/*.d b/*.d c/*.d >/dev/null && ./fresh)
}
# The compilers started from this project's folder (their current folder).
leftovers() {
  local pid
  for pid in $(pgrep -x 'ldc2|ldmd2' || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$proj" ] && echo "$pid"
  done
  return 0
}

"$quarvex" build.ini >first.out 2>&1 || { cat first.out >&2; fail "the first build failed"; }
RANDOM=11
signals=(INT TERM KILL)
for ((round = 1; round <= rounds; round++)); do
  p=$(printf 'abc' | cut -c$((RANDOM % 3 + 1)))
  setHeavy "$p" $((1200000 + RANDOM * 20)) "$round"
  sed -i "s/return [0-9]*;/return $RANDOM;/" "$p/m7.d"
  signal=${signals[$((RANDOM % 3))]}
  delay=$(printf '0.%03d' $((RANDOM % 1000)))
  # A script's background commands start with SIGINT ignored: as from a
  # terminal, it must reach quarvex.
  env --default-signal=INT "$quarvex" build.ini >"stopped$round.out" 2>&1 &
  qpid=$!
  sleep "$delay"
  kill -"$signal" "$qpid" 2>/dev/null || true
  status=0
  wait "$qpid" 2>/dev/null || status=$?
  # Within a few seconds, nothing of the stopped run is left.
  for ((t = 0; t < 50; t++)); do
    [ -z "$(leftovers)" ] && break
    sleep 0.1
  done
  [ -z "$(leftovers)" ] || fail "round $round: compilers left after SIG$signal: $(leftovers)"
  # A signal that came before quarvex watched for it ended it at once, with
  # nothing started and nothing printed yet.
  if [ $status -ne 0 ] && [ "$signal" != KILL ] && [ -s "stopped$round.out" ]; then
    tail -n 1 "stopped$round.out" | grep -qx 'Build interrupted' ||
      fail "round $round: SIG$signal after ${delay}s, and the last line is not 'Build interrupted': $(tail -n 3 "stopped$round.out")"
  fi
  "$quarvex" build.ini >"again$round.out" 2>&1 || { cat "again$round.out" >&2; fail "round $round: the build after the stop failed"; }
  want=$(fresh)
  got=$(debug/app)
  [ "$got" = "$want" ] || fail "round $round (SIG$signal after ${delay}s): the program prints $got, a fresh build $want"
  echo "== round $round: SIG$signal after ${delay}s, status $status; built again: $got"
done
"$quarvex" build.ini >last.out 2>&1
grep -qx 'Nothing changed since the last build' last.out || fail "the last run was not skipped: $(cat last.out)"
echo "Stopped $rounds times at random moments: no compiler left, and every program as a fresh build's"
