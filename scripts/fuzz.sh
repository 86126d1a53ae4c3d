#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, build/fuzz) and runs each one for
# SECONDS (default 30), all at the same time, each from a copy of its seed
# corpus in fuzz/corpus/, so that the inputs a run adds stay out of the
# checkout. Fails when any target finds an input that breaks a property,
# crashes, leaks or trips a sanitizer; such inputs are kept in
# build/fuzz/crashes/<target>/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(fuzz_line_splitter fuzz_command_line fuzz_config fuzz_wrapgen fuzz_exclusion fuzz_deps_file
  fuzz_module_deps fuzz_build_record fuzz_response_file fuzz_object_file fuzz_cache_entry fuzz_cache_manifest
  fuzz_dub_description fuzz_dub_memo fuzz_clock_scan fuzz_measurements)

cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]}"

work=$(mktemp -d /tmp/quarvex-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  # -close_fd_mask=1: the configuration reader's notices would fill the log.
  build/fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$work/$t/found/" "$work/$t/corpus" >"$work/$t/log" 2>&1 &
  pids[$t]=$!
done

status=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    cov=$(grep -o 'cov: [0-9]*' "$work/$t/log" | tail -n 1)
    echo "$t: passed, ${runs:-?} inputs in ${seconds}s, ${cov:-cov: ?}"
  else
    status=1
    echo "$t: FAILED"
    grep -v '^INFO:' "$work/$t/log" | tail -n 40
    if compgen -G "$work/$t/found/*" >/dev/null; then
      mkdir -p build/fuzz/crashes/"$t"
      for f in "$work/$t/found"/*; do
        cp "$f" build/fuzz/crashes/"$t"/
        echo "  input kept in build/fuzz/crashes/$t/$(basename "$f"), hex: $(od -An -tx1 -v "$f" | tr -d ' \n')"
      done
    fi
  fi
done
[ $status -eq 0 ] && echo "Fuzzing found nothing." || echo "Fuzzing found failures."
exit $status
