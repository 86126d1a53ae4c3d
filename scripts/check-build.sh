# shellcheck shell=bash
# Sourced by the scripts that build a project with ldmd2 again and again.
# check WANT VALUE: runs "$quarvex" build.ini in the current folder, which
# must end well, build or skip as WANT says (built, skipped) and leave
# debug/app printing VALUE; its output stays in $out. A failure names $step,
# after $where when set.
check() {
  local want=$1 value=$2 status=0 got label=${where:+$where, }$step
  out=$("$quarvex" build.ini 2>&1) || status=$?
  if [ $status -ne 0 ]; then
    printf '%s\n' "$out"
    echo "FAILED ($label): quarvex ended with status $status" >&2
    exit 1
  fi
  got=built
  if grep -qxF 'Nothing changed since the last build' <<<"$out"; then got=skipped; fi
  if [ "$got" != "$want" ]; then
    printf '%s\n' "$out"
    echo "FAILED ($label): the run $got, where it should have $want" >&2
    exit 1
  fi
  got=$(debug/app)
  if [ "$got" != "$value" ]; then
    echo "FAILED ($label): the program printed '$got', not '$value'" >&2
    exit 1
  fi
}
