#!/usr/bin/env bash
# Builds the device library's Arduino examples for an ATmega328P (Arduino Uno, 16 MHz) with
# Debian's gcc-avr and avr-libc, without an Arduino installation: each sketch is compiled
# as C++ against the small Arduino stand-in in devicekit/extras/avr. Writes
# build/avr/<example>.elf (and .hex), prints avr-size, and fails when the greenhouse
# example leaves less than half of the Uno: more than 16 KiB of flash or 1.5 KiB of RAM
# (data + bss).
#   scripts/build-avr.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/avr}
kit=devicekit
mkdir -p "$out"

for tool in avr-gcc avr-g++ avr-objcopy avr-size; do
  command -v "$tool" >/dev/null || { echo "build-avr: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

flags=(-mmcu=atmega328p -DF_CPU=16000000UL -Os -ffunction-sections -fdata-sections
       -Wall -Wextra -I "$kit/src" -I "$kit/extras/avr")
flash_budget=16384
ram_budget=1536
status=0

for dir in "$kit"/examples/*/; do
  name=$(basename "$dir")
  sketch="$dir$name.ino"
  [ -f "$sketch" ] || continue
  objs=()
  work=$(mktemp -d)
  for src in "$kit"/src/*.c "$dir"*.c; do
    [ -f "$src" ] || continue
    obj="$work/$(basename "$src").o"
    avr-gcc -std=c99 "${flags[@]}" -c "$src" -o "$obj"
    objs+=("$obj")
  done
  avr-g++ -std=gnu++11 -fno-exceptions -fno-rtti "${flags[@]}" -I "$dir" \
    -include Arduino.h -x c++ -c "$sketch" -o "$work/sketch.o"
  avr-g++ -std=gnu++11 -fno-exceptions -fno-rtti "${flags[@]}" \
    -c "$kit/extras/avr/arduino_main.cpp" -o "$work/main.o"
  avr-g++ -mmcu=atmega328p -Os -Wl,--gc-sections "${objs[@]}" "$work/sketch.o" "$work/main.o" \
    -o "$out/$name.elf"
  avr-objcopy -O ihex -R .eeprom "$out/$name.elf" "$out/$name.hex"
  rm -rf "$work"
  avr-size "$out/$name.elf"
  read -r text data bss _ < <(avr-size "$out/$name.elf" | tail -n 1)
  flash=$((text + data)) ram=$((data + bss))
  echo "$name: flash $flash bytes of 32768, RAM $ram bytes of 2048 (data + bss)"
  if [ "$name" = greenhouse ] && { [ "$flash" -gt "$flash_budget" ] || [ "$ram" -gt "$ram_budget" ]; }; then
    echo "build-avr: greenhouse is over its budget of $flash_budget bytes of flash and $ram_budget of RAM"
    status=1
  fi
done
exit $status
