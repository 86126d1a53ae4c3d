#!/usr/bin/env bash
# Checks what a user gets from `cmake --install` and from the two release
# archives (made by scripts/package.sh):
# - the release and the Windows build install exactly both programs, the
#   README and the sample configuration;
# - the installed quarvex builds the example project with ldmd2 and the
#   program runs (scripts/build-example.sh); the installed wrapgen converts
#   the sample module as the build tree's program does;
# - each archive is named by the project's version and holds exactly those
#   files; unpacked into a folder of its own, its programs print the banner
#   with that version, the path of the README beside them, and the usage, and
#   its wrapgen converts the sample
#   module as the build tree's program does: the .exe files under wine, the
#   Linux programs natively, needing no C++ runtime of this machine.
# Uses QX_WINEPREFIX when set (scripts/test.sh readies it), else a prefix of
# its own run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=$(mktemp -d /tmp/quarvex-packages-XXXXXX)
own_prefix=""
cleanup() {
  [ -z "$own_prefix" ] || scripts/wine-up --stop
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${QX_WINEPREFIX:-}" ]; then
  own_prefix=1
  export QX_WINEPREFIX=$work/wineprefix
  echo "Creating a wine prefix for this run..."
  scripts/wine-up
fi

failures=0
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*"
}

echo "== scripts/package.sh"
if ! scripts/package.sh >"$work/package.log" 2>&1; then
  tail -n 40 "$work/package.log"
  echo "FAILED: scripts/package.sh"
  exit 1
fi
mapfile -t archives < <(sed -n 's/^Archive: //p' "$work/package.log")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ -n "$version" ] || { echo "FAILED: no project version in build/release/CMakeCache.txt"; exit 1; }
linux_archive=$root/build/release/quarvex-$version-linux-$(uname -m).tar.gz
windows_archive=$root/build/windows/quarvex-$version-win64.zip
if [ "${archives[*]}" != "$linux_archive $windows_archive" ]; then
  fail "archives made: ${archives[*]:-none}; expected $linux_archive $windows_archive"
fi

# expectFiles WHAT SUFFIX ACTUAL_LIST: the list (one path a line) holds
# exactly both programs (names ending in SUFFIX), the README and the sample.
expectFiles() {
  local expected
  expected=$(printf '%s\n' "bin/quarvex$2" "bin/wrapgen$2" share/doc/quarvex/README.md share/doc/quarvex/calc.ini | sort)
  if [ "$3" != "$expected" ]; then
    fail "$1 holds other files than expected:"
    comm -23 <(echo "$expected") <(echo "$3") | sed 's/^/    missing: /'
    comm -13 <(echo "$expected") <(echo "$3") | sed 's/^/    unexpected: /'
  fi
}
filesBelow() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | sort)
}
# archiveFiles ARCHIVE TOP: the archive's entries below its top folder TOP
# (folders left out); an entry outside TOP is listed whole, so that it shows.
archiveFiles() {
  cmake -E tar tf "$1" | grep -v '/$' | sed "s|^$2/||" | sort
}

# runWrapgen DIR PROGRAM...: runs wrapgen (PROGRAM... is the command) in DIR
# on a copy of the sample module; its console output lands in DIR/console.
runWrapgen() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cp examples/wrapgen/winapi.d "$dir/"
  (cd "$dir" && "$@" >console 2>&1) || fail "$* in $dir ended with status $?"
}
# sameConversion WHAT DIR REFERENCE_DIR: both runs wrote the same winapi2.d
# and printed the same.
sameConversion() {
  for f in winapi2.d console; do
    cmp -s "$2/$f" "$3/$f" || fail "$1: $f differs from the build tree's program's"
  done
}

# checkBanner WHAT DIR README PROGRAM...: run without arguments, the program
# prints the banner with the project's version and the installed README's
# path as it names it, and the usage, and ends with status 2.
checkBanner() {
  local what=$1 dir=$2 readme=$3 rc=0 before=$failures
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && "$@" >console 2>&1) || rc=$?
  tr -d '\r' <"$dir/console" >"$dir/console.lf"
  [ $rc -eq 2 ] || fail "$what without arguments ended with status $rc, not 2"
  grep -qxF "      quarvex $version - one compiler call builds the whole D project" "$dir/console.lf" ||
    fail "$what: no banner line with version $version"
  grep -qxF "  Documentation: $readme" "$dir/console.lf" || fail "$what: the banner does not name $readme"
  grep -qxF " Usage: Quarvex.exe [configure_file] [/Q]" "$dir/console.lf" || fail "$what: no usage"
  [ $failures -eq $before ] || sed 's/^/    /' "$dir/console.lf"
}

echo "== cmake --install of the release and the Windows build"
cmake --install build/release --prefix "$work/install" >"$work/install.log"
cmake --install build/windows --prefix "$work/install-windows" >"$work/install-windows.log"
expectFiles "the release build's installation" "" "$(filesBelow "$work/install")"
expectFiles "the Windows build's installation" ".exe" "$(filesBelow "$work/install-windows")"
for f in README.md:README.md examples/calc/calc.ini:calc.ini; do
  cmp -s "${f%%:*}" "$work/install/share/doc/quarvex/${f#*:}" || fail "installed ${f#*:} differs from ${f%%:*}"
done

echo "== the installed quarvex builds the example project"
if ! scripts/build-example.sh "$work/install/bin/quarvex" "$work/example" >"$work/example.log" 2>&1; then
  cat "$work/example.log"
  fail "the installed quarvex did not build and run the example project"
fi

echo "== the installed wrapgen converts the sample module"
runWrapgen "$work/wrapgen-build" "$root/build/release/wrapgen/wrapgen"
grep -q '^public static ' "$work/wrapgen-build/winapi2.d" || fail "the build tree's wrapgen wrote no wrapper"
runWrapgen "$work/wrapgen-installed" "$work/install/bin/wrapgen"
sameConversion "the installed wrapgen" "$work/wrapgen-installed" "$work/wrapgen-build"

linux_top=quarvex-$version-linux-$(uname -m)
echo "== $linux_top.tar.gz"
expectFiles "$linux_top.tar.gz" "" "$(archiveFiles "$linux_archive" "$linux_top")"
mkdir "$work/linux"
(cd "$work/linux" && cmake -E tar xf "$linux_archive")
checkBanner "quarvex from $linux_top.tar.gz" "$work/linux-banner" \
  "$(realpath "$work/linux/$linux_top")/share/doc/quarvex/README.md" "$work/linux/$linux_top/bin/quarvex"
runWrapgen "$work/wrapgen-linux" "$work/linux/$linux_top/bin/wrapgen"
sameConversion "wrapgen from $linux_top.tar.gz" "$work/wrapgen-linux" "$work/wrapgen-build"
# Built with libstdc++ inside, the programs ask only for the C library and
# libgcc_s, and nothing of glibc newer than 2.34 (the README promises that).
for p in quarvex wrapgen; do
  program=$work/linux/$linux_top/bin/$p
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  others=$(grep -vxE 'libc\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2' <<<"$needed" || true)
  [ -z "$others" ] || fail "$p from $linux_top.tar.gz needs shared libraries beyond the C library and libgcc_s: $others"
  newest=$(objdump -T "$program" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
  [ "$(printf '%s\n' "$newest" GLIBC_2.34 | sort -V | tail -n 1)" = GLIBC_2.34 ] ||
    fail "$p from $linux_top.tar.gz needs $newest, more than the glibc 2.34 promised"
done

windows_top=quarvex-$version-win64
echo "== $windows_top.zip (under wine)"
expectFiles "$windows_top.zip" ".exe" "$(archiveFiles "$windows_archive" "$windows_top")"
mkdir "$work/windows"
(cd "$work/windows" && cmake -E tar xf "$windows_archive")
windows_readme=$(realpath "$work/windows/$windows_top")/share/doc/quarvex/README.md
checkBanner "quarvex.exe from $windows_top.zip" "$work/windows-banner" "Z:${windows_readme//\//\\}" \
  "$root/scripts/wine-run" "$work/windows/$windows_top/bin/quarvex.exe"
runWrapgen "$work/wrapgen-exe-build" "$root/scripts/wine-run" "$root/build/windows/wrapgen/wrapgen.exe"
grep -q '^public static ' "$work/wrapgen-exe-build/winapi2.d" || fail "the build tree's wrapgen.exe wrote no wrapper"
runWrapgen "$work/wrapgen-exe-zip" "$root/scripts/wine-run" "$work/windows/$windows_top/bin/wrapgen.exe"
sameConversion "wrapgen.exe from $windows_top.zip" "$work/wrapgen-exe-zip" "$work/wrapgen-exe-build"
for p in quarvex wrapgen; do
  grep -qaF "version=\"$version.0\"" "$work/windows/$windows_top/bin/$p.exe" ||
    fail "$p.exe from $windows_top.zip carries no manifest of version $version.0"
done

if [ $failures -eq 0 ]; then
  echo "Installation and archives: all checks passed."
else
  echo "Installation and archives: $failures checks failed."
  exit 1
fi
