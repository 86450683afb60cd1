#!/usr/bin/env bash
# The main job: installs what is missing, builds the console program
# taviro-type and the bundle data it reads (not the tests, benchmarks or
# windows), then types sample sentences through the input method (server,
# controller, engine and the generated data) and prints what it commits.
# Arguments, if any, are passed to taviro-type instead (see
# build/bin/taviro-type --help).
# Standard output holds only what the input method commits; what the script is
# doing and the build's progress go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
say() { echo "run.sh: $*" >&2; }

say "checking the packages the build needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh >&2

say "building taviro-type and the bundle data it reads into $BUILD_DIR (a first build generates the data from Debian's packages: many minutes)"
if [ -t 2 ]; then
  # On a terminal ninja keeps its progress on one line.
  bash scripts/build.sh taviro-type >&2
else
  # Elsewhere (a log) every step would take a line: the steps that make data and
  # programs, a line for each tenth of the build, and every message are kept.
  bash scripts/build.sh taviro-type | awk '
    BEGIN { shown = -1 }
    match($0, /^\[[0-9]+\/[0-9]+\] /) {
      split(substr($0, 2, RLENGTH - 3), n, "/")
      tenth = int(10 * n[1] / n[2])
      if ($0 !~ /\] Building (C|CXX) object / || tenth > shown) { print; fflush() }
      if (tenth > shown) shown = tenth
      next
    }
    { print; fflush() }' >&2
fi

if [ $# -gt 0 ]; then
  exec "$BUILD_DIR"/bin/taviro-type "$@"
fi
say "typing sample pinyin through the input method; what it commits:"
printf '%s\n' "nihao " "woshizhongguoren " "jintiantianqihenhao " "xi'an " \
  | "$BUILD_DIR"/bin/taviro-type 2> >(grep -v '!!!' >&2)
