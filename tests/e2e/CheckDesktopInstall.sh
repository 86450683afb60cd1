#!/usr/bin/env bash
# The README's install into a prefix of one's own, its commands taken from the README,
# in a private home, display and session bus: the desktop entry starts Kelvane, a
# taviromac2:// link opened through the desktop's handler (gio) brings it to that tab,
# running or not; the README's IBus lines start the installed engine on a desktop
# where IBus ran before (its registry cache in the home); the README's removal switches
# away, leaves no installed file, no handler and no engine running; the build tree's
# line serves the build's engine.
#   CheckDesktopInstall.sh <source dir> <build dir>
set -eEuo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND"' ERR

# A README line that holds $1, its comment dropped, run in the source folder with
# "build" and "$PWD/build" standing for the build folder.
readme() {
    local line
    line=$(grep -m1 -F -e "$1" "$src/README.md" | sed 's/  *#.*$//') || true
    [ -n "$line" ] || { echo "README.md has no line with: $1"; exit 1; }
    line=$(printf '%s' "$line" | sed -E -e "s#\\\$PWD/build([/ ]|\$)#$build\\1#g" \
        -e "s#(^| |<)build([/ ]|\$)#\\1$build\\2#g")
    echo "+ $line"
    (cd "$src" && eval "$line")
}

if [ "${1:-}" != --inside ]; then
    src=$(cd "$1" && pwd)
    build=$(cd "$2" && pwd)
    export src build
    for p in Xvfb xdotool gio dbus-run-session update-desktop-database ibus ibus-daemon; do
        command -v "$p" >/dev/null || { echo "missing: $p (scripts/install-deps.sh installs it)"; exit 1; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/desktop-install.XXXXXX")
    xvfb=""
    trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
    # A home of the test; the system's folders hold nothing of ours.
    export HOME=$work/home
    export XDG_DATA_DIRS=$work/system-data XDG_CONFIG_DIRS=$work/system-config
    export XDG_RUNTIME_DIR=$work/run
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    mkdir -p "$HOME" "$XDG_DATA_DIRS" "$XDG_CONFIG_DIRS"
    mkdir -m 700 "$XDG_RUNTIME_DIR"

    readme "cmake --install build --prefix ~/.local" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
    cp "$build/install_manifest.txt" "$work/manifest"

    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 1200); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=:$(tr -d ' \n' <"$work/display") QT_QPA_PLATFORM=xcb
    WORK=$work dbus-run-session -- "$0" --inside
    echo "ok"
    exit 0
fi

# Inside the private session bus.
log=$WORK/kelvane.log
# The id of a window whose title is exactly $1, once one shows (120 s at most).
window() {
    for _ in $(seq 1200); do
        if id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "no window \"$1\"; windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
    return 1
}
# Ends the Kelvane that shows window $1 and waits until it is gone.
end_kelvane() {
    local pid
    pid=$(xdotool getwindowpid "$1")
    kill -TERM "$pid"
    for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    echo "Kelvane $pid did not end"
    return 1
}

entry=$HOME/.local/share/applications/kelvane.desktop
grep -q "^Exec=\"$HOME/.local/bin/Kelvane\" %u\$" "$entry" || { echo "Exec of $entry:"; grep Exec "$entry"; exit 1; }
# Kelvane must come from the prefix, not from a PATH.
export PATH=/usr/bin:/bin

gio launch "$entry" 2>>"$log" || { cat "$log"; exit 1; }
window "偏好" >/dev/null || { cat "$log"; exit 1; }
gio open taviromac2://tab/two 2>>"$log" || { cat "$log"; exit 1; }
id=$(window "码表与方案") || { cat "$log"; exit 1; }
end_kelvane "$id"

# Not running: the link starts it on its tab.
gio open taviromac2://tab/three 2>>"$log" || { cat "$log"; exit 1; }
id=$(window "系统") || { cat "$log"; exit 1; }
end_kelvane "$id"

# IBus: a daemon of this home ran before, as on any desktop that used IBus, and left
# its registry cache of the component folders it read.
unset IBUS_COMPONENT_PATH IBUS_ADDRESS
# The system's settings schemas, which the desktop's XDG_DATA_DIRS holds and this
# test's does not ("ibus engine" stores the engine chosen through them).
export GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas
daemon_pid() { cat "$HOME"/.config/ibus/bus/* 2>/dev/null | sed -n 's/^IBUS_DAEMON_PID=//p' | tail -n1 || true; }
# Every IBus daemon of this home, also one that was still starting when the test ended.
# Each process is looked at without a program started for it: a loaded machine runs
# thousands.
end_daemons() {
    local p comm
    for p in /proc/[0-9]*; do
        comm=""
        read -r comm 2>/dev/null <"$p/comm" || true
        [ "$comm" = ibus-daemon ] || continue
        if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "HOME=$HOME"; then kill "${p#/proc/}" 2>/dev/null || true; fi
    done
}
trap end_daemons EXIT
# Until a daemon other than the one whose pid is $1 answers (120 s at most): a
# daemon started with -r replaces the running one a moment after it starts.
daemon_answers() {
    local pid
    for _ in $(seq 1200); do
        pid=$(daemon_pid)
        if [ -n "$pid" ] && [ "$pid" != "${1:-}" ] && kill -0 "$pid" 2>/dev/null &&
            ibus list-engine >/dev/null 2>&1 && [ "$(daemon_pid)" = "$pid" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "no new IBus daemon answers"
    return 1
}
# Until a process runs the program $1 (120 s at most), or, with "gone", until none does.
# One find reads every process's program ("<path> (deleted)" once the file is gone).
engine_runs() {
    local exe pattern
    pattern=$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')
    for _ in $(seq 1200); do
        exe=$(find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$pattern" -o -lname "$pattern (deleted)" \) -print -quit \
            2>/dev/null || true)
        if [ "${2:-}" = gone ]; then [ -z "$exe" ] && return 0; else [ -n "$exe" ] && return 0; fi
        sleep 0.1
    done
    echo "${2:-running}: $1"
    return 1
}
ibus-daemon -drx --panel=disable >>"$log" 2>&1
daemon_answers
# The daemon may end before its answer reaches the caller: told by the wait below.
ibus exit >>"$log" 2>&1 || true
for _ in $(seq 1200); do ibus list-engine >/dev/null 2>&1 || break; sleep 0.1; done
[ -s "$HOME/.cache/ibus/bus/registry" ] || { echo "no registry cache after the first daemon"; exit 1; }

earlier=$(daemon_pid)
# As a block pasted whole: the engine line right after the daemon's, waiting for it by itself.
readme "IBUS_COMPONENT_PATH=~/.local/share/ibus/component" >>"$log" 2>&1 || { cat "$log"; exit 1; }
readme "ibus engine taviromac2" >>"$log" 2>&1 || { echo "the engine was not found"; cat "$log"; exit 1; }
daemon_answers "$earlier"
engine_runs "$HOME/.local/bin/TaviroMac2"

# The removal: switched away, the files gone, IBus again without the engine.
readme "ibus engine xkb:us::eng" >>"$log" 2>&1 || { cat "$log"; exit 1; }
readme "< build/install_manifest.txt"
readme "update-desktop-database ~/.local/share/applications"
earlier=$(daemon_pid)
readme "IBus again without TaviroMac2" >>"$log" 2>&1 || { cat "$log"; exit 1; }
while IFS= read -r file; do
    [ ! -e "$file" ] || { echo "left after the removal: $file"; exit 1; }
done <"$WORK/manifest"
if gio mime x-scheme-handler/taviromac2 2>/dev/null | grep -q kelvane; then
    echo "taviromac2:// still goes to Kelvane after the removal"; exit 1
fi
engine_runs "$HOME/.local/bin/TaviroMac2" gone
daemon_answers "$earlier"
[ "$(ibus engine 2>/dev/null)" != taviromac2 ] || { echo "taviromac2 still selected after the removal"; exit 1; }

# The build tree, served by its own line.
earlier=$(daemon_pid)
readme "IBUS_COMPONENT_PATH=\$PWD/build/share/ibus/component" >>"$log" 2>&1 || { cat "$log"; exit 1; }
readme "ibus engine taviromac2" >>"$log" 2>&1 || { echo "the build's engine was not found"; cat "$log"; exit 1; }
daemon_answers "$earlier"
engine_runs "$build/bin/TaviroMac2"
ibus exit >>"$log" 2>&1 || true
