#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client with the built-in
# demo device: in a window when there is a display, else in the terminal,
# else as a short headless tour that prints each screen and saves screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvathene korvathene-device

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { [ -t 0 ] && [ -t 1 ]; }; then
  exec build/release/korvathene --demo "$@"
fi

# Neither a display nor a terminal: play the tour headless.
mkdir -p build/tour
echo "No display and no terminal: a headless tour of the demo."
echo "Screenshots go to $(pwd)/build/tour/"
cd build/tour
exec ../release/korvathene --demo --script ../../scripts/demo-tour.txt \
  --screenshot 99-last.png "$@"
