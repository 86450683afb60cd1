#!/usr/bin/env bash
# Adds the fingerprints of the built-in schemes and tables that earlier commits
# generated to Resources/builtin-files-history.txt, so that Kelvane knows an
# installed copy of any of them as untouched and brings it up to date.
#
# usage: scripts/builtin-files-history.sh <make_builtin_files> <commit>...
#   <make_builtin_files>: this tree's generator (build it with
#   `bash scripts/build.sh make_builtin_files` in a build without TAVIRO_RESOURCES_FROM).
# Run it with the commit of each release whose built-in files differ from the
# next one's: each commit is extracted to a temporary folder, its data generated
# there, and only the fingerprints kept.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "$1")
shift
history=Resources/builtin-files-history.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for commit in "$@"; do
  sha=$(git rev-parse --short=12 "$commit^{commit}")
  src="$work/$sha"
  mkdir -p "$src"
  git archive "$sha" | tar -x -C "$src"
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$src/build" "share/Kelvane/五笔86.txt" "share/Kelvane/智能ABC.plist" >/dev/null
  out="$src/build/share/Kelvane"
  files=()
  for f in "$out"/*.txt "$out"/*.plist; do
    [ "$(basename "$f")" = BootButtons.plist ] || files+=("$f")
  done
  new=$("$tool" fingerprints "${files[@]}" | LC_ALL=C sort | while IFS= read -r line; do
    grep -qxF "$line" "$history" || printf '%s\n' "$line"
  done)
  if [ -n "$new" ]; then
    printf '# %s %s\n%s\n' "$sha" "$(git log -1 --format=%cs "$sha")" "$new" >> "$history"
  fi
  rm -rf "$src"
done
