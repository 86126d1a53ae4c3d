#!/usr/bin/env bash
# Makes the release archives, each from its preset's build:
#   release  build/release/quarvex-<version>-linux-x86_64.tar.gz
#   windows  build/windows/quarvex-<version>-win64.zip
# Both programs are built first: cpack packs what the build tree holds and
# builds nothing itself. Ends with one line `Archive: <path>` per archive.
#   scripts/package.sh [release|windows]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release windows)

archives=()
for preset in "${presets[@]}"; do
  case $preset in
    release | windows) ;;
    *) echo "package.sh: no archive is made from the preset '$preset' (release, windows)" >&2; exit 2 ;;
  esac
  cmake --preset "$preset"
  cmake --build --preset "$preset" --target quarvex wrapgen
  status=0
  log=$(cpack --preset "$preset" 2>&1) || status=$?
  printf '%s\n' "$log"
  [ $status -eq 0 ] || exit $status
  archive=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$log")
  [ -f "$archive" ] || { echo "package.sh: cpack named no archive for $preset" >&2; exit 1; }
  archives+=("$archive")
done
for archive in "${archives[@]}"; do
  echo "Archive: $archive"
done
