#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client with the built-in
# demo device: in a window when there is a display, else in the terminal,
# else as a short headless tour that prints each screen and saves screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvathene korvathene-device
exec build/release/korvathene --demo "$@"
