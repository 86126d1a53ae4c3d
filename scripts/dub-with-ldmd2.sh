#!/usr/bin/env bash
# dub= with Debian's dub and ldmd2, on packages of this script's own: the
# program wordcount needs textkit (registered with dub add-local under a HOME
# of the script's own, so that nothing is fetched) and mathx (a path
# dependency); a pre-build command writes a string import, a post-build
# command reads dub's variables, and copyFiles copy a file beside the
# program.
#  - the program quarvex builds prints what the one `dub build` makes prints;
#  - the Package lines, the state below .dub/quarvex, the commands' work;
#  - with incremental, a run with nothing changed skips; after an edit of a
#    dependency's source, that group and the group that imports it compile,
#    then the link;
#  - with a cache, a clean build of a fresh checkout finds every group;
#  - a failing command, a recipe dub cannot read, a dependency not fetched,
#    no dub, and a key the recipe decides, each with its line and status.
#   scripts/dub-with-ldmd2.sh QUARVEX_BINARY [WORK_FOLDER]
# Ends with status 77 (a skipped test) when a dmd at the fixed fallback
# /usr/bin/dmd would be found first, or when dub is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=ldmd2-alone.sh
. "$root/scripts/ldmd2-alone.sh" "$1" "${2:-}" quarvex-dub
command -v dub >/dev/null || { echo "skipped: dub not found (apt-get install dub)"; exit 77; }
# dub reads its settings and packages below HOME: a home of this run's own.
export HOME=$work/home
unset DFLAGS DC DUB_HOME DUBPATH DUB_PACKAGES_USED

step=
fail() {
  echo "FAILED ($step): $*" >&2
  exit 1
}
# run STATUS CONFIG: quarvex with CONFIG in the current folder, which must
# end with STATUS; its output stays in $out.
run() {
  local want=$1 status=0
  printf '%s' "$2" >build.ini
  out=$("$quarvex" build.ini 2>&1) || status=$?
  if [ "$status" -ne "$want" ]; then
    printf '%s\n' "$out"
    fail "quarvex ended with status $status, not $want"
  fi
}
has() { grep -qxF -- "$1" <<<"$out" || { printf '%s\n' "$out"; fail "no line '$1'"; }; }

rm -rf "$work"/{home,textkit,mathx,wordcount,bydub,cache,errors}
mkdir -p "$HOME" "$work/textkit/source/textkit" "$work/mathx/source/mathx" \
  "$work/wordcount/source/wordcount" "$work/wordcount/views" "$work/wordcount/data"

cat >"$work/textkit/dub.sdl" <<'EOF'
name "textkit"
targetType "library"
EOF
words() {
  cat >"$work/textkit/source/textkit/words.d" <<EOF
module textkit.words;
import std.algorithm : splitter;
import std.range : walkLength;
size_t wordCount(string text) { return text.splitter(' ').walkLength$1; }
EOF
}
words ""
cat >"$work/textkit/source/textkit/fmt.d" <<'EOF'
module textkit.fmt;
import textkit.words;
import std.format : format;
string describe(string text) { return format("%s words", wordCount(text)); }
EOF
cat >"$work/mathx/dub.json" <<'EOF'
{"name": "mathx", "targetType": "library"}
EOF
cat >"$work/mathx/source/mathx/ops.d" <<'EOF'
module mathx.ops;
int twice(int x) { return 2 * x; }
EOF
cat >"$work/wordcount/dub.json" <<'EOF'
{
  "name": "wordcount",
  "targetType": "executable",
  "targetPath": "bin",
  "dependencies": {"textkit": "~>1.2.0", "mathx": {"path": "../mathx"}},
  "stringImportPaths": ["views"],
  "versions": ["Counting"],
  "preBuildCommands": ["echo \"built as $$DUB_PACKAGE, $$DUB_BUILD_TYPE\" > \"$PACKAGE_DIR/views/stamp.txt\""],
  "postBuildCommands": ["echo \"$$DUB_TARGET_NAME $$DUB_CONFIG $$DUB_ROOT_PACKAGE\" > \"$PACKAGE_DIR/post.txt\""],
  "copyFiles": ["data/readme.txt"]
}
EOF
cat >"$work/wordcount/source/app.d" <<'EOF'
import std.stdio : writeln;
import textkit.fmt : describe;
import mathx.ops : twice;
import wordcount.cli : joined;
void main(string[] args) {
  version (Counting) writeln(describe(joined(args[1 .. $])));
  writeln("twice ", twice(cast(int) args.length - 1));
  writeln(import("stamp.txt"));
}
EOF
cat >"$work/wordcount/source/wordcount/cli.d" <<'EOF'
module wordcount.cli;
string joined(string[] words) { import std.array : join; return words.join(" "); }
EOF
echo "read me" >"$work/wordcount/data/readme.txt"
dub add-local "$work/textkit" 1.2.0 >/dev/null

# What dub itself builds, from a copy of its own.
step="dub build"
cp -r "$work/wordcount" "$work/bydub"
(cd "$work/bydub" && dub build --compiler=ldmd2 --skip-registry=all >/dev/null 2>&1) || fail "dub build failed"
expected=$("$work/bydub/bin/wordcount" three more words)

cd "$work/wordcount"
step="first build"
run 0 $'dub=.\nincremental=1\njobs=0\nouputfile=other\n'
has "build.ini: line 4: ouputfile comes from the dub recipe, line ignored"
has "Package mathx ~master: 1 sources"
has "Package textkit 1.2.0: 2 sources"
has "Package wordcount ~master: 2 sources"
has "Total source files 5"
# As dub describes it: $$ made $, the recipe's own variables expanded.
has "wordcount: echo \"built as \$DUB_PACKAGE, \$DUB_BUILD_TYPE\" > \"$work/wordcount/views/stamp.txt\""
grep -qE '^Compiling 3 groups, [0-9]+ at a time$' <<<"$out" || { printf '%s\n' "$out"; fail "not the three groups"; }
has "Quit now, files are generated in $work/wordcount/bin"
[ "$(bin/wordcount three more words)" = "$expected" ] || fail "the program printed '$(bin/wordcount three more words)', not '$expected'"
[ "$(cat post.txt)" = "wordcount application wordcount" ] || fail "post.txt holds '$(cat post.txt)'"
[ "$(cat bin/readme.txt)" = "read me" ] || fail "readme.txt was not copied"
state=.dub/quarvex/application-debug
[ -f "$state/quarvex.lock" ] && [ "$(find "$state" -name '*.o' | wc -l)" -eq 3 ] &&
  [ "$(find "$state" -name '*.done' | wc -l)" -eq 4 ] || fail "the state below $state is not three groups' and the link's"

step="nothing changed"
rm post.txt
for _ in 1 2; do
  run 0 "$(cat build.ini)"
  has "Nothing changed since the last build"
done
[ ! -e post.txt ] || fail "a post-build command ran although nothing was built"
# The third run takes the description kept by the second: no dub at all.
grep -q "describe" <<<"$("$quarvex" build.ini --verbose)" && fail "dub described again with nothing changed"

step="a dependency edited"
sleep 0.05
words " + 100"
run 0 "$(cat build.ini)"
# Two groups; as many calls at once as their parts make (a group that took
# long enough the last time is cut into parts on a machine of more processors).
grep -qE '^Compiling 2 groups, [2-4] at a time$' <<<"$out" || { printf '%s\n' "$out"; fail "not the two groups"; }
has "[3/3] bin/wordcount"
grep -q "textkit: source/textkit/fmt.d and 1 more" <<<"$out" || { printf '%s\n' "$out"; fail "textkit's group did not compile"; }
grep -q "source/app.d and 1 more" <<<"$out" || { printf '%s\n' "$out"; fail "the group that imports it did not compile"; }
grep -q "mathx: " <<<"$out" && { printf '%s\n' "$out"; fail "mathx's group compiled"; }
[ "$(bin/wordcount a b | head -1)" = "102 words" ] || fail "the program does not show the edit"
words ""

step="a fresh checkout from the cache"
run 0 $'dub=.\njobs=0\ncache='"$work"$'/cache\n'
rm -rf .dub bin
run 0 "$(cat build.ini)"
has "Cache: 3 of 3 groups found in $work/cache"
[ "$(bin/wordcount three more words)" = "$expected" ] || fail "the program from the cache printed something else"

mkdir -p "$work/errors"
cd "$work/errors"
step="a failing command"
mkdir -p failing/source && cd failing
printf 'void main() {}\n' >source/app.d
printf 'name "failing"\npreBuildCommands "exit 3"\n' >dub.sdl
run 4 $'dub=.\n'
has "failing: exit 3 failed with status 3"
cd ..
step="a recipe dub cannot read"
mkdir -p broken/source && cd broken
printf 'void main() {}\n' >source/app.d
printf 'name "broken"\ndependency "x" version=\n' >dub.sdl
run 3 $'dub=.\n'
grep -q "^$PWD/dub.sdl(2:[0-9]*): Error: Expected attribute value, not EOL$" <<<"$out" ||
  { printf '%s\n' "$out"; fail "dub's own message is not shown"; }
has "dub describe failed with status 2"
cd ..
step="a dependency not fetched"
mkdir -p unfetched/source && cd unfetched
printf 'void main() {}\n' >source/app.d
printf '{"name": "unfetched", "dependencies": {"nosuchpackage": "~>1.0"}}\n' >dub.json
run 3 $'dub=.\n'
has "dub describe failed with status 2"
grep -q "nosuchpackage" <<<"$out" || { printf '%s\n' "$out"; fail "dub's own message is not shown"; }
step="no dub"
mkdir -p "$work/errors/nodub"
ln -sf "$ldmd2" "$work/errors/nodub/ldmd2"
status=0
printf 'dmdcmd=%s\ndub=.\n' "$work/errors/nodub/ldmd2" >build.ini
out=$(PATH=$work/errors/nodub "$quarvex" build.ini 2>&1) || status=$?
[ $status -eq 3 ] || { printf '%s\n' "$out"; fail "quarvex ended with status $status, not 3"; }
has "dub=.: dub not found beside $work/errors/nodub/ldmd2 or on PATH"
echo "dub= with ldmd2 passed in $work"
