#!/usr/bin/env bash
# Streaming figures of a chat page with privacy mode off and on: the time from the AI
# stand-in's write of an event to the page's text, in headless Chromium (the stand-in shell on
# the real engine) and in the program under Xvfb (WebKitGTK). Figures, never pass/fail.
#
#   bench/chat/run.sh [build dir]     (default build/default; run `npm ci` in tests/web first)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/default}")

cmake --build "$build" --target vantoric-engine-stand-in vantoric-lab-e2e >/dev/null
node tests/web/bundle.js "$build/tests/web/bundle"
export VANTORIC_WEB_BUNDLE_DIR="$build/tests/web/bundle"
export VANTORIC_WEB_SCRIPT_DIR="$build/web/scripts"
export VANTORIC_ENGINE_STAND_IN="$build/tests/web/vantoric-engine-stand-in"

node tests/web/bench-chat.js
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 \
  tests/e2e/chat_e2e.py --figures --program "$build/tests/e2e/vantoric-lab-e2e" \
  --cert "$build/tests/e2e/cert.pem" --key "$build/tests/e2e/key.pem" --port 28443 \
  --node "$(command -v node)" --web-tests "$PWD/tests/web" --bundle "$VANTORIC_WEB_BUNDLE_DIR" \
  2> >(grep -v "dbus-daemon" >&2)
