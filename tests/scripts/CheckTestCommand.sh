#!/usr/bin/env bash
# The README's test command on a machine whose package manager is a stand-in:
# fake dpkg-query, apt-get and sudo record what they are asked and keep a list
# of installed packages; fake cmake, dbus-run-session and ctest record the
# build and the test run. The command alone installs what is missing before
# it builds, and installs nothing when everything is there; .ci/run installs
# once for its two test runs.
#   CheckTestCommand.sh <source dir>
set -eEuo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR

src=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/test-command.XXXXXX")
trap 'rm -rf "$work"' EXIT
fakes=$work/bin
log=$work/calls.log
state=$work/installed
mkdir -p "$fakes"

# dpkg-query -W -f=FORMAT NAME...: as dpkg-query, from the list of installed
# packages (${Package} and ${Status} only); an unknown name is told on
# standard error and makes the status 1.
cat > "$fakes/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
echo "dpkg-query $*" >> "$FAKE_LOG"
format='${Package}\t${Status}\n'
names=()
for a in "$@"; do
  case "$a" in
    -W|--show) ;;
    -f=*|--showformat=*) format=${a#*=} ;;
    -*) echo "fake dpkg-query: unexpected option $a" >&2; exit 2 ;;
    *) names+=("$a") ;;
  esac
done
declare -A installed=()
while read -r n; do installed[$n]=1; done < "$FAKE_STATE"
rc=0
for n in "${names[@]}"; do
  if [ -n "${installed[$n]:-}" ]; then
    line=${format//'${Package}'/$n}
    line=${line//'${Status}'/install ok installed}
    printf "$line"
  else
    echo "dpkg-query: no packages found matching $n" >&2
    rc=1
  fi
done
exit $rc
FAKE
# apt-get update | install -y -q --no-install-recommends NAME...: records the
# call; an install adds the names to the list (FAKE_APT_FAILS: it fails).
cat > "$fakes/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $* (user $(id -u))" >> "$FAKE_LOG"
if [ "${1:-}" = install ]; then
  [ -z "${FAKE_APT_FAILS:-}" ] || { echo "E: Unable to locate package" >&2; exit 100; }
  for a in "${@:2}"; do case "$a" in -*) ;; *) echo "$a" >> "$FAKE_STATE" ;; esac; done
fi
FAKE
# sudo COMMAND...: records and runs the command as user 0.
cat > "$fakes/sudo" <<'FAKE'
#!/usr/bin/env bash
echo "sudo $1" >> "$FAKE_LOG"
FAKE_UID=0 exec "$@"
FAKE
# id -u: FAKE_UID.
cat > "$fakes/id" <<'FAKE'
#!/usr/bin/env bash
if [ "${1:-}" = -u ]; then echo "${FAKE_UID:-0}"; else exec /usr/bin/id "$@"; fi
FAKE
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$FAKE_LOG"\n' "$tool" > "$fakes/$tool"
done
# dbus-run-session -- COMMAND...: records and runs the command.
cat > "$fakes/dbus-run-session" <<'FAKE'
#!/usr/bin/env bash
echo "dbus-run-session" >> "$FAKE_LOG"
[ "${1:-}" = -- ] && shift
exec "$@"
FAKE
chmod +x "$fakes"/*
export PATH="$fakes:$PATH" FAKE_LOG=$log FAKE_STATE=$state
unset FAKE_UID FAKE_APT_FAILS

# The README's line with scripts/test.sh, its comment dropped, run in the
# source folder.
test_command=$(grep -m1 -E '^bash scripts/test\.sh' "$src/README.md" | sed 's/  *#.*$//')
[ "$test_command" = "bash scripts/test.sh" ] || { echo "README.md's test command: '$test_command'"; exit 1; }
run() { : > "$log"; (cd "$src" && eval "$1") > "$work/out.txt" 2>&1; }

# The packages install-deps.sh names, as the installer would be asked for them.
packages=$(sed -n '/^PACKAGES=(/,/^)/p' "$src/scripts/install-deps.sh" | sed -e '1d;$d' -e 's/#.*//' | tr -s ' \n' '\n' | sed '/^$/d')
[ "$(printf '%s\n' "$packages" | wc -l)" -gt 20 ] || { echo "no package list read from install-deps.sh"; exit 1; }

fail() { echo "$1"; echo "--- calls:"; cat "$log"; echo "--- output:"; cat "$work/out.txt"; exit 1; }
# The line number of the first call that starts with $1 (empty: none), and how
# many calls start with it.
first() { awk -v p="$1" 'index($0, p) == 1 { print NR; exit }' "$log"; }
count() { awk -v p="$1" 'index($0, p) == 1 { n++ } END { print n + 0 }' "$log"; }

# A fresh machine: every package is installed, as root, before the build, which
# comes before the suites.
: > "$state"
run "$test_command" || fail "the test command failed on a fresh machine"
install=$(first "apt-get install")
[ -n "$install" ] || fail "nothing was installed on a fresh machine"
[ "$(count "apt-get update")" = 1 ] && [ "$(count "apt-get install")" = 1 ] || fail "apt-get ran more than once"
asked=$(grep -m1 "^apt-get install" "$log")
for p in $packages; do
  case " $asked " in *" $p "*) ;; *) fail "$p was not installed on a fresh machine" ;; esac
done
[ "$(count "sudo ")" = 0 ] || fail "root went through sudo"
build=$(first "cmake --build"); tests=$(first "ctest ")
[ -n "$build" ] && [ -n "$tests" ] || fail "the test command built or tested nothing"
[ "$install" -lt "$build" ] && [ "$build" -lt "$tests" ] || fail "not install, build, test in that order"

# Everything there: one query, nothing installed, the build and the suites as before.
run "$test_command" || fail "the test command failed with everything installed"
[ "$(count "apt-get")" = 0 ] || fail "apt-get ran with everything installed"
[ "$(count "dpkg-query")" = 1 ] || fail "the packages were not looked up in one query"
[ -n "$(first "ctest ")" ] || fail "no suites ran with everything installed"

# Two packages gone, as a user: only those two, through sudo.
grep -vxF -e xvfb -e libgtest-dev "$state" > "$state.new" && mv "$state.new" "$state"
FAKE_UID=1000 run "$test_command" || fail "the test command failed as a user"
asked=$(grep -m1 "^apt-get install" "$log" || true)
[ "$asked" = "apt-get install -y -q --no-install-recommends libgtest-dev xvfb (user 0)" ] \
  || fail "a user's missing packages were asked as: '$asked'"
[ "$(first "sudo apt-get")" -lt "$(first "apt-get install")" ] || fail "the user's install did not go through sudo"

# An install that fails stops the command before the build.
grep -vxF -e xvfb "$state" > "$state.new" && mv "$state.new" "$state"
if FAKE_APT_FAILS=1 run "$test_command"; then fail "the test command went on after a failed install"; fi
[ -z "$(first "cmake")" ] && [ -z "$(first "ctest")" ] || fail "built or tested after a failed install"

# .ci/run: one install for its two test runs (the plain and the sanitizer build).
: > "$state"
run "bash .ci/run" || fail ".ci/run failed"
[ "$(count "apt-get install")" = 1 ] || fail ".ci/run installed $(count "apt-get install") times"
[ "$(count "ctest ")" = 2 ] || fail ".ci/run ran the suites $(count "ctest ") times"
echo "the test command installs what it needs"
