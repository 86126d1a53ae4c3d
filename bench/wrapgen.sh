#!/usr/bin/env bash
# Throughput and memory of wrapgen on a large declaration module, side by side
# with `cat` copying the same file and an awk script doing a comparable
# per-line rewrite; then the lines wrapgen skips among the runtime's own
# declarations. Run by hand against a release build:
#
#   cmake --preset release && cmake --build --preset release --target wrapgen
#   bench/wrapgen.sh [path/to/wrapgen [path/to/baseline/wrapgen]]
#                                            (default build/release/wrapgen/wrapgen)
#
# The large input is made of the Windows binding modules of the D runtime that
# Debian's ldc package ships, shuffled and repeated to about 100 MB. The second
# input holds every distinct one-line function declaration of those modules.
# A baseline (another build of wrapgen, say of an earlier commit) adds its
# count of skipped lines, and whether both builds write the same on the lines
# the baseline converts.
# Environment: RUNS (default 7) timed runs per tool, of which the median counts;
# SIZE_MB (default 100) the size of the large input.
# Needs: ldc (for the modules), GNU time (/usr/bin/time), awk.
set -euo pipefail
cd "$(dirname "$0")/.."

wrapgen=$(realpath "${1:-build/release/wrapgen/wrapgen}")
baseline=${2:+$(realpath "$2")}
runs=${RUNS:-7}
size_mb=${SIZE_MB:-100}
[ -x "$wrapgen" ] || { echo "no wrapgen at $wrapgen (build the release preset first)" >&2; exit 2; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no baseline wrapgen at $2" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (apt-get install time)" >&2; exit 2; }

mapfile -t modules < <({ dpkg -L libphobos2-ldc-shared-dev ldc 2>/dev/null || true; } |
  grep '/core/sys/windows/[^/]*\.d$' | sort -u)
[ ${#modules[@]} -gt 0 ] || { echo "no D Windows binding modules found (apt-get install ldc)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wrapgen-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The modules in a fixed shuffled order, again and again, cut at the size.
make_input() {  # bytes file
  local bytes=$1 file=$2 round=0
  : > "$file"
  while [ "$(stat -c %s "$file")" -lt "$bytes" ]; do
    printf '%s\n' "${modules[@]}" |
      shuf --random-source=<(yes "$round") |
      xargs cat >> "$file"
    round=$((round + 1))
  done
  truncate -s "$bytes" "$file"
}

mkdir -p "$work/big" "$work/small" "$work/awk" "$work/cat"
make_input $((size_mb * 1000 * 1000)) "$work/big/winapi.d"
head -c 10000000 "$work/big/winapi.d" > "$work/small/winapi.d"
ln -s ../big/winapi.d "$work/awk/winapi.d"
ln -s ../big/winapi.d "$work/cat/winapi.d"
input_bytes=$(stat -c %s "$work/big/winapi.d")

# The same steps as wrapgen, line by line, in the plainest awk.
cat > "$work/rewrite.awk" <<'AWK'
function trim(s) { sub(/^[ \t\r\v\f]+/, "", s); sub(/[ \t\r\v\f]+$/, "", s); return s }
function closing(s,   i, d, ch) {
  d = 1
  for (i = 1; i <= length(s); i++) {
    ch = substr(s, i, 1)
    if (ch == "(") d++
    else if (ch == ")" && --d == 0) return i
  }
  return 0
}
# Splits at the commas outside parentheses, as split(s, piece, ",") would.
function splitOuter(s, piece,   i, d, ch, n, start) {
  d = 0; n = 0; start = 1
  for (i = 1; i <= length(s); i++) {
    ch = substr(s, i, 1)
    if (ch == "(") d++
    else if (ch == ")") d--
    else if (ch == "," && d == 0) { piece[++n] = substr(s, start, i - start); start = i + 1 }
  }
  piece[++n] = substr(s, start)
  return n
}
{
  line = trim($0)
  if (line == "" || substr(line, 1, 2) == "//") next
  o = index(line, "("); c = index(line, ")")
  if (o <= 1 || c <= 1) next
  head = trim(substr(line, 1, o - 1))
  tail = substr(line, o + 1)
  p = index(tail, "("); c = index(tail, ")")
  # Parentheses inside the list: count the pairs up to the ")" that closes it.
  if (p && p < c) c = closing(tail)
  if (!c) next
  params = trim(substr(tail, 1, c - 1))
  n = split(head, w, " "); ret = w[1]; name = w[n]
  stem = substr(name, 1, length(name) - 1)
  twin = prev != "" && length(prev) == length(name) && substr(prev, 1, length(prev) - 1) == stem
  prev = name
  if (twin) next
  if (name ~ /[AW]$/) name = stem
  print "Func name " name
  args = ""
  if (params != "") {
    print "param = " params
    m = index(params, "(") ? splitOuter(params, piece) : split(params, piece, ",")
    for (i = 1; i <= m; i++) {
      k = split(trim(piece[i]), word, " ")
      a = word[k]; sub(/^\*/, "", a)
      args = (i > 1 ? args ", " : "") a
    }
  }
  print "public static " ret " " name "(" params "){\r" > "winapi2.d"
  print "    " (tolower(ret) == "void" ? "" : "return ") "ovk.internal.win32.winapi." name "(" args ");\r" > "winapi2.d"
  print "}\r" > "winapi2.d"
}
AWK

now_ns() { date +%s%N; }

# Median wall time in seconds of `runs` runs of a command in a directory, after
# one untimed run that warms the caches.
median_seconds() {  # dir command...
  local dir=$1; shift
  # Writeback of files written earlier (the input, the last tool's output)
  # must not slow down the tool measured now.
  sync
  (cd "$dir" && "$@" > /dev/null 2> "$work/stderr.txt")
  local times=() t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(now_ns)
    (cd "$dir" && "$@" > /dev/null 2> "$work/stderr.txt")
    t1=$(now_ns)
    times+=($((t1 - t0)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.4f\n", m / 1e9 }'
}

peak_kb() {  # dir
  (cd "$1" && /usr/bin/time -f %M -o "$work/time.out" "$wrapgen" > /dev/null 2> /dev/null)
  cat "$work/time.out"
}

echo "input: $input_bytes bytes from ${#modules[@]} modules; median of $runs runs each"
t_wrapgen=$(median_seconds "$work/big" "$wrapgen")
notices=$(wc -l < "$work/stderr.txt")
t_cat=$(median_seconds "$work/cat" sh -c 'cat winapi.d > copy.d')
t_awk=$(median_seconds "$work/awk" awk -f "$work/rewrite.awk" winapi.d)
# The awk script is a fair yardstick only while it does the same job.
if cmp -s "$work/big/winapi2.d" "$work/awk/winapi2.d"; then same=identical; else same=DIFFERENT; fi
kb_small=$(peak_kb "$work/small")
kb_big=$(peak_kb "$work/big")

awk -v b="$input_bytes" -v w="$t_wrapgen" -v c="$t_cat" -v a="$t_awk" \
    -v ks="$kb_small" -v kb="$kb_big" -v mb="$size_mb" -v n="$notices" -v same="$same" 'BEGIN {
  printf "%-10s %8.3f s %9.1f MB/s\n", "wrapgen", w, b / w / 1e6
  printf "%-10s %8.3f s %9.1f MB/s\n", "cat", c, b / c / 1e6
  printf "%-10s %8.3f s %9.1f MB/s\n", "awk", a, b / a / 1e6
  printf "(wrapgen wrote %d notices to standard error per run; awk output %s to wrapgen output)\n", n, same
  printf "wrapgen vs awk: %.2fx (goal >= 5x)\n", a / w
  printf "wrapgen vs cat: %.2fx (goal >= 0.33x)\n", c / w
  printf "peak memory: %d KB at 10 MB, %d KB at %d MB, difference %d KB (goal <= 1024 KB)\n", ks, kb, mb, kb - ks
}'

# The runtime's one-line function declarations: a type, a name and a parameter
# list closed on the same line by ");", each distinct line once.
mkdir -p "$work/decl"
cat "${modules[@]}" | tr -d '\r' | sed -E 's/^[[:blank:]]+//; s/[[:blank:]]+$//' |
  grep -E '^[][A-Za-z0-9_*().]+ +[A-Za-z_][A-Za-z0-9_]* *\(.*\); *(//.*)?$' | LC_ALL=C sort -u > "$work/decl/winapi.d"

# skipped DIR: the numbers of the lines that the last run in DIR skipped.
skipped() { sed -n 's/^wrapgen: line \([0-9]*\) skipped.*/\1/p' "$1/notices"; }
convert() {  # dir program
  (cd "$1" && "$2" > console 2> notices)
}

convert "$work/decl" "$wrapgen"
echo "runtime declarations: $(wc -l < "$work/decl/winapi.d") distinct one-line function declarations," \
  "$(grep -c '^}' "$work/decl/winapi2.d") wrappers; skipped: $(skipped "$work/decl" | wc -l)"
skipped "$work/decl" | head -n 20 | while read -r n; do sed -n "${n}s/^/  skipped: /p" "$work/decl/winapi.d"; done
if [ -n "$baseline" ]; then
  mkdir -p "$work/base" "$work/kept-base" "$work/kept"
  cp "$work/decl/winapi.d" "$work/base/"
  convert "$work/base" "$baseline"
  # The lines the baseline converts, alone, through both builds.
  awk 'NR == FNR { skip[$1] = 1; next } !(FNR in skip)' <(skipped "$work/base") "$work/decl/winapi.d" > "$work/kept/winapi.d"
  cp "$work/kept/winapi.d" "$work/kept-base/"
  convert "$work/kept" "$wrapgen"
  convert "$work/kept-base" "$baseline"
  if cmp -s "$work/kept/winapi2.d" "$work/kept-base/winapi2.d" && cmp -s "$work/kept/console" "$work/kept-base/console"; then
    same=identical
  else
    same=DIFFERENT
  fi
  echo "baseline $baseline skipped: $(skipped "$work/base" | wc -l);" \
    "on the $(wc -l < "$work/kept/winapi.d") lines it converts the two builds' output is $same"
fi
