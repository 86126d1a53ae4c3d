#!/usr/bin/env bash
# Runs the native release build under valgrind's memcheck: both unit-test
# programs, one real quarvex build of a tiny project with the fake compiler,
# and one wrapgen run on the sample module. Fails on any memory error or leak
# (--error-exitcode), on a failing test or run, and on a file descriptor a
# program opened and left open at its exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
release=$root/build/release

cmake --preset release
# Only what runs here: the rest of the release tree adds nothing to check.
cmake --build --preset release --target quarvex wrapgen quarvex_tests wrapgen_tests fakedmd

work=$(mktemp -d /tmp/quarvex-valgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"

# --trace-children=no: the fake compiler the runner starts is no code of ours.
vg=(valgrind --error-exitcode=9 --leak-check=full --track-fds=yes --trace-children=no)

status=0
# check NAME DIR PROGRAM [ARGS...]: runs PROGRAM in DIR under memcheck, one
# log per process.
check() {
  local name=$1 dir=$2
  shift 2
  local rc=0
  (cd "$dir" && exec "${vg[@]}" --log-file="$work/logs/$name.%p.log" "$@") >"$work/$name.out" 2>&1 &
  local pid=$!
  wait "$pid" || rc=$?
  local main_log=$work/logs/$name.$pid.log
  local problems=()
  [ "$rc" -eq 0 ] || problems+=("exit status $rc (9: memcheck errors)")
  # Under valgrind the runner's posix_spawn becomes fork+exec, so each start
  # of a child leaves a log of its own: the short-lived copy of this process
  # before the exec. Memory errors count in any of them.
  if grep -l 'ERROR SUMMARY: [1-9]' "$work/logs/$name".*.log >/dev/null; then
    problems+=("memcheck errors")
  fi
  # Descriptors open at exit: the ones inherited from this script (0, 1, 2,
  # the log file, whatever the caller left open) are marked so; any other one
  # the program opened and never closed. Only the program's own process
  # counts: a forked copy whose exec failed still holds its parent's
  # descriptors, which the exec would have closed.
  local leaked="(no valgrind log $main_log)"
  [ ! -f "$main_log" ] || leaked=$(awk '/== Open (file descriptor|AF_)/ { fd = $0; getline; if ($0 !~ /inherited from parent/) print fd }' "$main_log")
  [ -z "$leaked" ] || problems+=("descriptors left open:"$'\n'"$leaked")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "valgrind $name: clean"
  else
    status=1
    echo "valgrind $name: FAILED"
    printf '  %s\n' "${problems[@]}"
    tail -n 30 "$work/$name.out"
    grep -h -A 12 -E 'ERROR SUMMARY: [1-9]|Invalid|uninitialised|definitely lost|Open file descriptor' "$work/logs/$name".*.log | head -n 80 || true
  fi
}

# ProcessSetTest.FailsToStartAProgramThatCannotRun cannot pass under valgrind:
# with posix_spawn turned into fork+exec a failed exec is no longer reported
# to the parent, which sees a child that started and exited with 127.
check quarvex_tests "$work" "$release/quarvex/quarvex_tests" --gtest_filter=-ProcessSetTest.FailsToStartAProgramThatCannotRun
check wrapgen_tests "$work" "$release/wrapgen/wrapgen_tests"

# A real build: configuration file, compiler search (dmd in the project
# folder), source walk with an excluded file and folder, and the relay of the
# compiler's output, the link.exe line dropped.
project=$work/project
mkdir -p "$project/src/util" "$project/src/old"
cp "$release/tests/fakedmd" "$project/dmd"
printf 'out compiling app\\n\nout link.exe noise\\n\nexit 0\n' >"$project/fakedmd.script"
printf 'ouputfile=app\r\nexcludedfiles=scratch\nexcludeddir=src/old\n' >"$project/build.ini"
for f in src/app.d src/util/format.d src/scratch.d src/old/main.d; do echo "void f() {}" >"$project/$f"; done
check quarvex_run "$project" "$release/quarvex/quarvex" build.ini
if ! grep -qx 'Total source files 2' "$work/quarvex_run.out" || ! grep -qx 'compiling app' "$work/quarvex_run.out" ||
  grep -q 'link.exe' "$work/quarvex_run.out"; then
  status=1
  echo "valgrind quarvex_run: unexpected output:"
  cat "$work/quarvex_run.out"
fi

mkdir "$work/wrapgen"
cp examples/wrapgen/winapi.d "$work/wrapgen/"
check wrapgen_run "$work/wrapgen" "$release/wrapgen/wrapgen"
if ! grep -q '^}' "$work/wrapgen/winapi2.d"; then
  status=1
  echo "valgrind wrapgen_run: no wrapper written"
fi

[ $status -eq 0 ] && echo "valgrind found nothing." || echo "valgrind found problems."
exit $status
