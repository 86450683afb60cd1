#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh), builds everything and
# runs every test suite. The D-Bus tests need a session bus, so the suites run
# under a private one, TEST_JOBS at a time (the number of cores unless set).
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
dbus-run-session -- ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${TEST_JOBS:-$(nproc)}" "$@"
