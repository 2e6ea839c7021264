#!/usr/bin/env bash
# Start-up time and memory of the desktop program beside Chromium in app mode.
#   bench/desktop/run.sh [build dir] [--runs N] [--reference other build dir]
#   (default: build/default; needs its tests/e2e targets; --reference measures the test program
#   of another build, such as a copy of the build before a change, in the same run)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
cmake --build "$build" --target vantoric-lab-e2e >/dev/null
# Keep the figures; drop the chatter of the session's helper daemons.
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  /usr/bin/python3 bench/desktop/measure.py --build "$build" "${@:2}" 2>/dev/null |
  grep -v -e "^dbus-daemon" -e "SpiRegistry"
