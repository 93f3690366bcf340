#!/usr/bin/env bash
# Brings the whole tree to one style, in three commits (so that history and
# blame can tell renames from reformatting):
#   1. every .cc source becomes .cpp; CMake lists, globs, scripts and docs follow
#   2. data members m_foo and _foo become foo_ (names that would collide are
#      listed and left alone)
#   3. clang-format -i over every C/C++ file outside DisableFormat folders
# Runs only on a clean tree; running it again on a styled tree changes nothing.
#   tools/restyle.sh              do it and commit each step
#   tools/restyle.sh --no-commit  do it and leave the changes in the work tree
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
COMMIT=1
[ "${1:-}" = "--no-commit" ] && COMMIT=0
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'restyle: %s\n' "$*" >&2; exit 1; }

command -v "$CLANG_FORMAT" >/dev/null || die "$CLANG_FORMAT not found (Debian package clang-format)"
command -v python3 >/dev/null || die "python3 not found"
[ -f .clang-format ] || die "no .clang-format at the top of the tree"
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  git status --short >&2
  die "the work tree has changes or untracked files: commit or stash them first"
fi

START=$(git rev-parse HEAD)
START_TIME=$(date +%s)
commit() {
  if [ "$COMMIT" = 1 ] && ! git diff --cached --quiet; then
    git commit -q -m "$1"
    log "committed: $1"
  fi
}

# 1. One source extension.
log "1/3 .cc -> .cpp"
pairs=()
clashes=0
while IFS= read -r -d '' f; do
  target="${f%.cc}.cpp"
  if [ -e "$target" ]; then
    printf '  NOT RENAMED %s: %s exists\n' "$f" "$target"
    clashes=$((clashes + 1))
    continue
  fi
  git mv "$f" "$target"
  pairs+=("$f=$target")
done < <(git ls-files -z -- '*.cc')
if [ ${#pairs[@]} -gt 0 ]; then
  python3 tools/restyle.py rename-refs "${pairs[@]}"
fi
git add -A
log "renamed ${#pairs[@]} files (${clashes} left because the .cpp name is taken)"
commit "C++ sources all end in .cpp"

# 2. One member-naming rule.
log "2/3 data members -> name_"
python3 tools/restyle.py members
git add -A
commit "Data members are named name_ everywhere"

# 3. One format.
log "3/3 clang-format"
mapfile -t files < <(python3 tools/restyle.py files)
# A few layouts (long macro lists) settle only after a second pass: format
# until nothing changes, and name the files that needed more than one.
unstable=()
for pass in 1 2 3 4; do
  before=$(printf '%s\0' "${files[@]}" | xargs -0 sha1sum)
  printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "${QX_JOBS:-3}" "$CLANG_FORMAT" -i --style=file
  after=$(printf '%s\0' "${files[@]}" | xargs -0 sha1sum)
  [ "$before" = "$after" ] && break
  if [ "$pass" -gt 1 ]; then
    mapfile -t -O "${#unstable[@]}" unstable < <(diff <(echo "$before") <(echo "$after") | sed -n 's/^> [0-9a-f]*  //p')
  fi
done
git add -A
log "formatted ${#files[@]} files, $(git diff --cached --name-only | wc -l) changed"
if [ ${#unstable[@]} -gt 0 ]; then
  log "settled only after more than one pass (look at them; // clang-format off may read better):"
  printf '  %s\n' "${unstable[@]}" | sort -u >&2
fi
commit "Sources formatted by the tree's .clang-format"

log "summary"
git diff --stat "$START" | tail -1 >&2
git log --oneline "$START..HEAD" >&2 || true
if ! python3 tools/restyle.py check >/dev/null; then
  log "left for a hand edit (tools/restyle.py check):"
  python3 tools/restyle.py check >&2 || true
fi
log "done in $(( $(date +%s) - START_TIME ))s; to undo: git reset --hard $START"
