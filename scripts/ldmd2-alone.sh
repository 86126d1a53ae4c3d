# shellcheck shell=bash
# Sourced by the scripts that build with the real compiler as
# `. ldmd2-alone.sh QUARVEX_BINARY WORK_FOLDER DEFAULT_WORK_PREFIX`: sets
# quarvex and work (made, absolute), takes every folder that holds a `dmd` off
# PATH, so that quarvex has to find ldmd2 by itself, and sets ldmd2 to the one
# it will find. Ends the script with status 77 (a skipped test) when a dmd at
# the fixed fallback /usr/bin/dmd would be found first.
quarvex=$(realpath "$1")
work=${2:-$(mktemp -d "/tmp/$3-XXXXXX")}
mkdir -p "$work"
work=$(realpath "$work")

if [ -e /usr/bin/dmd ]; then
  echo "skipped: /usr/bin/dmd exists, so quarvex would take it before ldmd2"
  exit 77
fi
path=
IFS=: read -r -a entries <<<"$PATH"
for entry in "${entries[@]}"; do
  [ -e "${entry:-.}/dmd" ] && continue
  path=${path:+$path:}$entry
done
export PATH=$path
# A cache of the user's own would change what the scripts see.
unset QUARVEX_CACHE QUARVEX_REMOTE_CACHE
ldmd2=$(command -v ldmd2 || true)
[ -n "$ldmd2" ] || { echo "ldmd2 not found: apt-get install ldc" >&2; exit 1; }
