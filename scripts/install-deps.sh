#!/usr/bin/env bash
# Installs the Debian 12 packages Korvathene needs to build, test and run.
# Safe to run any number of times: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libicu-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libpng-dev
  libsdl2-dev libbluetooth-dev libsystemd-dev
  dbus-daemon python3-dbus python3-dbusmock
  nlohmann-json3-dev
  libboost-dev libssl-dev libqrencode-dev openssl
  chromium chromium-driver python3-selenium
  libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt
  xvfb xauth
  gcc-avr avr-libc binutils-avr libsimavr-dev libsimavrparts1 libelf-dev
  # manual pages, icons, and the packages with their checks (scripts/test-package.sh)
  scdoc librsvg2-bin man-db bsdextrautils bash-completion strace
  dpkg-dev debhelper lintian desktop-file-utils appstream
  # the terminal's pictures in docs/ (scripts/render-terminal.py)
  python3-pil
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
