#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree (dpkg-buildpackage -us -uc -b,
# the programs only), holds them to lintian, installs them on this machine, runs
# the installed client (--version, the demo tour headless, man -w), the
# simulated device and the gateway (--check of its example configuration), and
# removes them again, checking that no file is left behind.
# The packages are kept in build/packages/.
#   scripts/test-package.sh [JOBS]
# Skipped where dpkg-buildpackage is missing; the install is skipped without root
# (or password-less sudo) and where the packages are installed already, so that
# the machine's own copy is never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

if ! command -v dpkg-buildpackage >/dev/null; then
  echo "package: dpkg-buildpackage is missing (dpkg-dev); the packages are not tested"
  exit 0
fi

work=$(mktemp -d)
installed=()
sudo_cmd=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -nE 's/^project\(Korvathene VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
if [ "$version" != "$project_version" ]; then
  echo "package: debian/changelog is at $version, CMakeLists.txt at $project_version"
  exit 1
fi

# A copy of the tree as committed plus what is new, without build folders.
src=$work/korvathene-$version
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude='./obj-*' --exclude=./debian/.debhelper -cf - . | tar -xf - -C "$src"
fi

echo "package: building korvathene $version ($jobs jobs)"
start=$SECONDS
if ! (cd "$src" && dpkg-checkbuilddeps &&
  DEB_BUILD_OPTIONS="noautodbgsym parallel=$jobs" dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" | cut -c1-400
  echo "package: the build failed"
  exit 1
fi
echo "package: built in $((SECONDS - start)) s"
mapfile -t debs < <(ls "$work"/*.deb)
mkdir -p build/packages
rm -f build/packages/*.deb
cp "${debs[@]}" build/packages/

# lintian: no error and no warning (those left are overridden in debian/*.lintian-overrides,
# each with its reason).
lintian_status=0
lintian --fail-on error,warning "$work"/*.changes >"$work/lintian.log" 2>&1 || lintian_status=$?
sed -i '/^running with root privileges/d' "$work/lintian.log"
if [ $lintian_status -ne 0 ]; then
  cat "$work/lintian.log"
  echo "package: lintian found errors or warnings"
  exit 1
fi
[ -s "$work/lintian.log" ] && cat "$work/lintian.log"
echo "package: lintian clean"

mapfile -t packages < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    sudo_cmd=(sudo -n)
  else
    echo "package: not root and no password-less sudo; the packages are not installed"
    exit 0
  fi
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "package: $package is installed on this machine already; not replaced, not tested"
    exit 0
  fi
done

# One install test on the machine at a time (others may run the tests too).
exec 9>"${TMPDIR:-/tmp}/korvathene-package-test.lock"
if ! flock -w 900 9; then
  echo "package: another install test has held the lock for 15 minutes"
  exit 1
fi

# Every path the packages hold, and which of them the machine has before.
dpkg_paths() { for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*//; s|/$||'; done | grep . | sort -u; }
dpkg_paths >"$work/paths"
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] && echo "$path"
done <"$work/paths" >"$work/before"

installed=("${packages[@]}")
if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
  --no-install-recommends -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "package: installing failed"
  exit 1
fi
status=0
fail() {
  echo "package: FAIL: $*"
  status=1
}

# The installed copy, as a user runs it.
home=$work/home
mkdir -p "$home/tour" && mkdir -m 700 "$home/run"
as_user() { (cd "$home/tour" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME \
  HOME="$home" XDG_RUNTIME_DIR="$home/run" "$@"); }
out=$(as_user korvathene --version) || fail "korvathene --version failed"
[[ $out == "korvathene $version "* ]] || fail "korvathene --version said: $out"
if ! as_user korvathene --demo --script /usr/share/korvathene/demo-tour.txt \
  --screenshot 99-last.png >"$work/tour.log" 2>&1; then
  tail -n 30 "$work/tour.log"
  fail "the demo tour failed"
fi
grep -q "Greenhouse GH-2" "$work/tour.log" || fail "the demo tour never showed the demo panel"
[ -s "$home/tour/99-last.png" ] || fail "the demo tour saved no screenshot"
page=$(man -w korvathene) || fail "man -w korvathene found no page"
[[ ${page:-} == /usr/share/man/man1/korvathene.1* ]] || fail "man -w korvathene: ${page:-}"
as_user korvathene-device /usr/share/korvathene/panels/demo.json --check >/dev/null ||
  fail "korvathene-device --check of the installed demo panel failed"
as_user korvathene-gateway --config /usr/share/doc/korvathene-gateway/examples/gateway.conf --check \
  >/dev/null || fail "korvathene-gateway --check of the installed example configuration failed"
[ -f /lib/systemd/system/korvathene-gateway.service ] || fail "the gateway's unit is not installed"

# Removed again: every path the packages brought is gone.
dpkg -L "${packages[@]}" | grep -vx '/\.' | sort -u >"$work/listed"
"${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log"
  fail "dpkg --purge failed"
}
installed=()
left=$(while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done < <(comm -23 "$work/listed" "$work/before"))
[ -z "$left" ] || fail "left behind after removal: $(head -n 10 <<<"$left")"

[ $status -eq 0 ] && echo "package: installed, run and removed cleanly (build/packages/)"
exit $status
