#!/usr/bin/env bash
# The installed copy: `cmake --install` into a staging prefix outside the trees,
# then the programs run from there as a user runs them (--version, the demo tour
# headless, the example panels and the gateway's example configuration
# checked) without reading the source or build tree;
# every program has a manual page that is clean and names each option of its
# --help, and a bash completion that offers them; the desktop entry, metainfo
# and icons validate.
#   tests/install/installed_copy.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when a tool it needs is missing (scripts/install-deps.sh).
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
completion_lib=/usr/share/bash-completion/bash_completion

missing=()
for tool in scdoc rsvg-convert man desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -r "$completion_lib" ] || missing+=(bash-completion)
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: missing ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$work/" in
  "$source"/* | "$build"/*)
    echo "the staging folder $work lies inside the tree; set TMPDIR elsewhere"
    exit 1
    ;;
esac
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

stage=$work/stage
prefix=$stage/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
share=$prefix/share

# A private user: nothing of the real one is read or written.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DOWNLOAD_DIR DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

programs=()
for program in "$prefix"/bin/*; do programs+=("$(basename "$program")"); done
[ ${#programs[@]} -ge 2 ] || fail "programs installed: ${programs[*]}"

# --version names the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
out=$("$prefix/bin/korvathene" --version)
[[ $out == "korvathene $version (built "* ]] || fail "--version said: $out"

# The demo tour, run headless from the installed copy in a folder of its own,
# traced where the machine lets strace trace: no path of the trees is touched.
tour=$work/tour
mkdir "$tour"
run=("$prefix/bin/korvathene" --demo --script "$share/korvathene/demo-tour.txt"
  --screenshot 99-last.png)
if strace -f -o /dev/null true 2>/dev/null; then
  # LeakSanitizer cannot run under ptrace (the asan build); leaks are other tests' business.
  run=(env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -e trace=%file,execve -o "$work/trace" "${run[@]}")
else
  echo "note: strace cannot trace here; the tour runs untraced"
fi
if ! (cd "$tour" && "${run[@]}") >"$work/tour.out" 2>&1; then
  fail "the demo tour failed:"
  tail -n 30 "$work/tour.out"
fi
grep -q "Greenhouse GH-2" "$work/tour.out" || fail "the tour never showed the demo panel"
for shot in 01-devices 02-panel 03-rows 04-menu 05-about 99-last; do
  [ -s "$tour/$shot.png" ] || fail "the tour saved no $shot.png"
done
if [ -f "$work/trace" ] && grep -F -e "\"$source/" -e "\"$build/" "$work/trace" >"$work/tree"; then
  fail "the installed client read the trees:"
  head -n 10 "$work/tree"
fi

# The example panels are well formed where they are installed.
for panel in "$share"/korvathene/panels/*.json; do
  "$prefix/bin/korvathene-device" "$panel" --check >/dev/null || fail "$panel does not check"
done
[ -f "$share/korvathene/devicekit/src/devicekit.h" ] || fail "no devicekit source"
# The gateway's example configuration checks, and its unit names the installed program.
"$prefix/bin/korvathene-gateway" --config "$share/doc/korvathene-gateway/examples/gateway.conf" --check \
  >/dev/null || fail "the gateway's example configuration does not check"
grep -qxF "ExecStart=$prefix/bin/korvathene-gateway --config /etc/korvathene/gateway.conf" \
  "$prefix/lib/systemd/system/korvathene-gateway.service" || fail "the gateway's unit names no installed program"
[ ! -e "$share/korvathene/devicekit/CMakeLists.txt" ] || fail "devicekit's build file installed"

# The option names of a program's --help ("  -h, --help  ..." lines).
help_options() {
  "$prefix/bin/$1" --help | sed -nE 's/^ +((-[a-zA-Z]), )?(--[a-z][a-z-]*).*/\2 \3/p' | tr ' ' '\n' |
    grep .
}

# Each program: a clean manual page whose options are those of --help.
for program in "${programs[@]}"; do
  page=$share/man/man1/$program.1
  if [ ! -f "$page" ]; then
    fail "$program has no manual page (docs/man/$program.1.scd)"
    continue
  fi
  if ! MANWIDTH=100 man --warnings -l "$page" >"$work/page.raw" 2>"$work/man.err" ||
    [ -s "$work/man.err" ]; then
    fail "man --warnings on $program.1:"
    cat "$work/man.err"
  fi
  col -b <"$work/page.raw" >"$work/$program.txt"
  for option in $(help_options "$program"); do
    grep -qE -- "^ +(-[a-zA-Z], )?$option(,| |\$)" "$work/$program.txt" ||
      fail "$program.1 has no entry for $option"
  done
done
# The keys of the client's --help (the first column of its key lines) are in its page.
mapfile -t keys < <("$prefix/bin/korvathene" --help | sed -n '/^Keys/,/^Mouse/p' |
  sed -nE 's/^  (.*[^ ])  +.*/\1/p' | tr ', ' '\n\n' | grep .)
for key in "${keys[@]}"; do
  grep -qF -- "$key" "$work/korvathene.txt" || fail "korvathene.1 does not name the key $key"
done

# Completion: the options of --help, and for --device the entries of the device
# file and addresses after "NAME=". Each case: the words as readline splits them
# ('=' and ':' are word breaks), then the completions expected among the offers.
mkdir -p "$HOME/.config/korvathene"
printf '%s\n' '# NAME=ADDRESS' 'Bench rig=tcp:192.168.1.20:7000' '' \
  'Cable=serial:/dev/ttyUSB0@115200' >"$HOME/.config/korvathene/devices"
complete_words() { # FUNCTION PROGRAM WORD...
  bash -c '
    source "$0"; source "$1"
    shift; fn=$1; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1; previous=$1
    for word in "${@:2}"; do
      [[ $word == [=:] || $previous == [=:] ]] || COMP_LINE+=" "
      COMP_LINE+=$word; previous=$word
    done
    COMP_POINT=${#COMP_LINE}
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$completion_lib" "$share/bash-completion/completions/$2" \
    "$1" "${@:3}"
}
expect_offers() { # WANTED... -- FUNCTION PROGRAM WORD...
  local wanted=()
  while [ "$1" != -- ]; do wanted+=("$1"); shift; done
  shift
  local offers
  offers=$(PATH="$prefix/bin:$PATH" complete_words "$@")
  for one in "${wanted[@]}"; do
    grep -qxF -- "$one" <<<"$offers" || fail "completing '${*:3}' did not offer $one (offered: $offers)"
  done
}
for program in "${programs[@]}"; do
  completion=$share/bash-completion/completions/$program
  if [ ! -f "$completion" ]; then
    fail "$program has no bash completion (data/completion/$program)"
    continue
  fi
  function=_${program//-/_}
  mapfile -t options < <(help_options "$program" | grep -- '^--')
  expect_offers "${options[@]}" -- "$function" "$program" "$program" --
done
expect_offers 'Bench\ rig=tcp:192.168.1.20:7000' 'Cable=serial:/dev/ttyUSB0@115200' -- \
  _korvathene korvathene korvathene --device ''
expect_offers 'Bench\ rig=tcp:192.168.1.20:7000' -- _korvathene korvathene korvathene --device B
expect_offers 'Cable=serial:/dev/ttyUSB0@115200' -- _korvathene korvathene korvathene --device = C
expect_offers 'tcp:192.168.1.20:7000' 'tcp:' -- \
  _korvathene korvathene korvathene --device 'Bench\ rig' = t
expect_offers '192.168.1.20:7000' -- \
  _korvathene korvathene korvathene --device 'Bench\ rig' = tcp : 1
expect_offers 1 8 -- _korvathene korvathene korvathene --scale ''

# Desktop integration.
desktop=$share/applications/org.korvathene.Korvathene.desktop
desktop-file-validate "$desktop" >"$work/validate" 2>&1 && [ ! -s "$work/validate" ] ||
  fail "desktop-file-validate: $(cat "$work/validate")"
appstreamcli validate --no-net "$share/metainfo/org.korvathene.Korvathene.metainfo.xml" \
  >"$work/validate" 2>&1 || fail "appstreamcli validate: $(cat "$work/validate")"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x$size/apps/$icon.png
  # A PNG's width and height: big-endian words at bytes 16 and 20.
  dims=$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n')
  [ "$dims" = "$(printf '%08x%08x' "$size" "$size")" ] || fail "$png is not ${size}x$size"
done

if [ $failures -gt 0 ]; then
  echo "$failures check(s) of the installed copy failed"
  exit 1
fi
echo "the installed copy works from $prefix"
