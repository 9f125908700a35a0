#!/usr/bin/env bash
# Builds Arduino sketches that use the device library for an ATmega328P (Arduino Uno,
# 16 MHz) with Debian's gcc-avr and avr-libc, without an Arduino installation: each sketch
# is compiled as C++ against the small Arduino stand-in in devicekit/extras/avr (or, with
# --arduino-core, against the Arduino AVR core itself), with the library and the .c and
# .cpp files beside the sketch. Writes OUTPUT_DIR/<sketch>.elf (and
# .hex), prints avr-size, and fails when the greenhouse example leaves less than half of
# the Uno: more than 16 KiB of flash or 1.5 KiB of RAM (data + bss).
usage() {
  cat <<'EOF'
usage: scripts/build-avr.sh [-o OUTPUT_DIR] [--arduino-core[=DIR]] [SKETCH_FOLDER...]

Builds each sketch folder (FOLDER/FOLDER.ino, or the one .ino file in it, with the
.c and .cpp files beside it) for an ATmega328P with the device library, into
OUTPUT_DIR/FOLDER.elf and .hex (default build/avr of the repository), and prints
its size. Without a folder it builds the library's examples (devicekit/examples).
The sketches are built against a small stand-in for the Arduino core (Serial,
millis, analogRead, pinMode, digitalWrite); --arduino-core builds them against
the Arduino AVR core in DIR instead (default: Debian's arduino-core-avr,
/usr/share/arduino/hardware/arduino/avr), as the Arduino IDE does.
Run the result on the emulated Uno:
  build/release/devicekit/devicekit-avr-board OUTPUT_DIR/FOLDER.elf
EOF
}
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/avr
core=
sketches=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    -o) [ $# -ge 2 ] || { usage >&2; exit 2; }; out=$(realpath -m "$2"); shift 2 ;;
    --arduino-core) core=/usr/share/arduino/hardware/arduino/avr; shift ;;
    --arduino-core=*) core=$(realpath -m "${1#--arduino-core=}"); shift ;;
    -*) echo "build-avr: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -d "$1" ] || { echo "build-avr: $1 is not a folder" >&2; exit 2; }
       sketches+=("$(realpath "$1")"); shift ;;
  esac
done
kit=$root/devicekit
if [ ${#sketches[@]} -eq 0 ]; then
  for dir in "$kit"/examples/*/; do sketches+=("${dir%/}"); done
fi
mkdir -p "$out"

for tool in avr-gcc avr-g++ avr-ar avr-objcopy avr-size; do
  command -v "$tool" >/dev/null || { echo "build-avr: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

flags=(-mmcu=atmega328p -DF_CPU=16000000UL -Os -ffunction-sections -fdata-sections
       -Wall -Wextra -I "$kit/src")
if [ -z "$core" ]; then
  flags+=(-I "$kit/extras/avr")
else
  [ -f "$core/cores/arduino/Arduino.h" ] ||
    { echo "build-avr: no Arduino AVR core in $core (apt-get install arduino-core-avr)" >&2; exit 1; }
  # Debian's gcc-avr 5.4 declares no DECIMAL_DIG for C++, which the core's WString.cpp
  # sizes a buffer with; 17 digits are enough for any double.
  flags+=(-DARDUINO=10807 -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR -DDECIMAL_DIG=17
          -I "$core/cores/arduino" -I "$core/variants/standard")
fi
cxx=(avr-g++ -std=gnu++11 -fno-exceptions -fno-rtti -fno-threadsafe-statics "${flags[@]}")
flash_budget=16384
ram_budget=1536
status=0

# The sketch of a folder: FOLDER/FOLDER.ino as the Arduino IDE wants it, else its one .ino.
sketch_of() {
  local dir=$1 name
  name=$(basename "$dir")
  if [ -f "$dir/$name.ino" ]; then echo "$dir/$name.ino"; return; fi
  local found=("$dir"/*.ino)
  if [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ]; then echo "${found[0]}"; return; fi
  echo "build-avr: $dir holds no $name.ino (nor exactly one other .ino file)" >&2
  return 1
}

# The Arduino core, built once into an archive that each sketch links what it needs from.
runtime=()
if [ -n "$core" ]; then
  core_work=$(mktemp -d)
  trap 'rm -rf "$core_work"' EXIT
  for src in "$core"/cores/arduino/*.c "$core"/cores/arduino/*.cpp "$core"/cores/arduino/*.S; do
    [ -f "$src" ] || continue
    obj="$core_work/$(basename "$src").o"
    case $src in
      *.c) avr-gcc -std=gnu11 "${flags[@]}" -w -c "$src" -o "$obj" ;;
      *.cpp) "${cxx[@]}" -w -c "$src" -o "$obj" ;;
      *.S) avr-gcc -x assembler-with-cpp "${flags[@]}" -c "$src" -o "$obj" ;;
    esac
  done
  avr-ar rcs "$core_work/core.a" "$core_work"/*.o
  runtime=("$core_work/core.a")
fi

for dir in "${sketches[@]}"; do
  name=$(basename "$dir")
  sketch=$(sketch_of "$dir") || { status=1; continue; }
  objs=()
  work=$(mktemp -d)
  for src in "$kit"/src/*.c "$dir"/*.c; do
    [ -f "$src" ] || continue
    obj="$work/$(basename "$src").o"
    avr-gcc -std=c99 "${flags[@]}" -I "$dir" -c "$src" -o "$obj"
    objs+=("$obj")
  done
  for src in "$dir"/*.cpp; do
    [ -f "$src" ] || continue
    obj="$work/$(basename "$src").o"
    "${cxx[@]}" -I "$dir" -include Arduino.h -c "$src" -o "$obj"
    objs+=("$obj")
  done
  "${cxx[@]}" -I "$dir" -include Arduino.h -x c++ -c "$sketch" -o "$work/sketch.o"
  if [ -z "$core" ]; then
    "${cxx[@]}" -c "$kit/extras/avr/arduino_main.cpp" -o "$work/main.o"
    objs+=("$work/main.o")
  fi
  avr-g++ -mmcu=atmega328p -Os -Wl,--gc-sections "${objs[@]}" "$work/sketch.o" "${runtime[@]}" \
    -o "$out/$name.elf"
  avr-objcopy -O ihex -R .eeprom "$out/$name.elf" "$out/$name.hex"
  rm -rf "$work"
  avr-size "$out/$name.elf"
  read -r text data bss _ < <(avr-size "$out/$name.elf" | tail -n 1)
  flash=$((text + data)) ram=$((data + bss))
  echo "$name: flash $flash bytes of 32768, RAM $ram bytes of 2048 (data + bss): $out/$name.elf"
  if [ "$dir" = "$kit/examples/greenhouse" ] &&
     { [ "$flash" -gt "$flash_budget" ] || [ "$ram" -gt "$ram_budget" ]; }; then
    echo "build-avr: greenhouse is over its budget of $flash_budget bytes of flash and $ram_budget of RAM"
    status=1
  fi
done
exit $status
