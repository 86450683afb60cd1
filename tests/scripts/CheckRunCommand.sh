#!/usr/bin/env bash
# The README's main command with the package manager, the build and the
# console program standing in: standard output holds only what the input
# method commits; standard error says what the command is doing and shows the
# build's progress, and a failed build's messages, after which nothing is typed.
#   CheckRunCommand.sh <source dir>
set -eEuo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR

src=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run-command.XXXXXX")
trap 'rm -rf "$work"' EXIT
fakes=$work/bin
mkdir -p "$fakes" "$work/build/bin"

# Every package is installed.
cat > "$fakes/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
for a in "$@"; do case "$a" in -*) ;; *) printf '%s install ok installed\n' "$a" ;; esac; done
FAKE
# cmake: the configure says nothing; the build prints ninja's steps on standard
# output as ninja does when that is not a terminal, 200 compiles and a data
# step among them (FAKE_BUILD_FAILS: a compile fails).
cat > "$fakes/cmake" <<'FAKE'
#!/usr/bin/env bash
[ "${1:-}" = --build ] || exit 0
echo "cmake $*" >> "$FAKE_LOG"
for i in $(seq 1 200); do
  echo "[$i/202] Building CXX object InputMethod/CMakeFiles/core.dir/File$i.cpp.o"
  if [ "$i" = 120 ] && [ -n "${FAKE_BUILD_FAILS:-}" ]; then
    echo "FAILED: InputMethod/CMakeFiles/core.dir/File$i.cpp.o"
    echo "File$i.cpp:3:1: error: expected unqualified-id"
    echo "ninja: build stopped: subcommand failed." >&2
    exit 1
  fi
done
echo "[201/202] Generating dag.db"
echo "[202/202] Linking CXX executable bin/taviro-type"
FAKE
# taviro-type: "committed:" and each line it is given, or its arguments; a log
# line on standard error, as the program writes.
cat > "$work/build/bin/taviro-type" <<'FAKE'
#!/usr/bin/env bash
echo "taviro-type $*" >> "$FAKE_LOG"
echo "!!!active!!!" >&2
if [ $# -gt 0 ]; then echo "typed: $*"; exit 0; fi
while IFS= read -r line; do echo "committed: $line"; done
FAKE
chmod +x "$fakes"/* "$work/build/bin/taviro-type"
log=$work/calls.log
export PATH="$fakes:$PATH" FAKE_LOG=$log BUILD_DIR=$work/build
unset FAKE_BUILD_FAILS

command=$(grep -m1 -E '^bash scripts/run\.sh' "$src/README.md" | sed 's/  *#.*$//')
[ "$command" = "bash scripts/run.sh" ] || { echo "README.md's main command: '$command'"; exit 1; }
run() { : > "$log"; (cd "$src" && eval "$1") > "$work/out.txt" 2> "$work/err.txt"; }
fail() {
  echo "$1"; echo "--- calls:"; cat "$log"; echo "--- standard output:"; cat "$work/out.txt"
  echo "--- standard error:"; cat "$work/err.txt"; exit 1
}

run "$command" || fail "the main command failed"
printf 'committed: %s\n' "nihao " "woshizhongguoren " "jintiantianqihenhao " "xi'an " > "$work/want.txt"
cmp -s "$work/out.txt" "$work/want.txt" || fail "standard output is not only what was committed"
for said in "run.sh: checking the packages" "run.sh: building taviro-type" "run.sh: typing sample pinyin" \
    "install-deps: all" "[1/202] Building" "[201/202] Generating dag.db" "[202/202] Linking"; do
  grep -qF "$said" "$work/err.txt" || fail "standard error does not say: $said"
done
# A line for each tenth of the compiles, not one for each.
compiles=$(grep -c '\] Building CXX object' "$work/err.txt" || true)
[ "$compiles" -ge 5 ] && [ "$compiles" -le 11 ] || fail "$compiles of 200 compiles shown"
! grep -q '!!!' "$work/err.txt" || fail "the program's log lines were shown"
building=$(grep -n "run.sh: building" "$work/err.txt" | cut -d: -f1)
first=$(grep -n "\[1/202\]" "$work/err.txt" | cut -d: -f1)
typing=$(grep -n "run.sh: typing" "$work/err.txt" | cut -d: -f1)
[ "$building" -lt "$first" ] && [ "$first" -lt "$typing" ] || fail "the lines are not in the order of the work"

# Arguments go to the program, whose output alone is on standard output.
run "$command --trace 'ni '" || fail "the main command with arguments failed"
[ "$(cat "$work/out.txt")" = "typed: --trace ni " ] || fail "the arguments did not reach taviro-type alone"

# A failed build: its messages are shown, the command fails and types nothing.
if FAKE_BUILD_FAILS=1 run "$command"; then fail "the main command went on after a failed build"; fi
grep -qF "error: expected unqualified-id" "$work/err.txt" || fail "the failed build's message was not shown"
grep -qF "FAILED: InputMethod" "$work/err.txt" || fail "the failed step was not shown"
! grep -q "^taviro-type" "$log" || fail "taviro-type ran after a failed build"
[ ! -s "$work/out.txt" ] || fail "something was printed as committed after a failed build"
echo "the main command says what it does and prints only what is committed"
