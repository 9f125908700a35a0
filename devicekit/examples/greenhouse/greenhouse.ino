// Greenhouse controller on an Arduino Uno with an HC-05 or HC-06 Bluetooth module on the
// hardware serial port (9600 baud), a TMP36 temperature sensor on A0, a humidity sensor
// with a 0.8 V + 31 mV per % output (HIH-4030 style) on A1, the grow light's relay on pin 7
// and the pump's relay on pin 8. The panel itself is in greenhouse_panel.c.
#include <devicekit.h>

#include "greenhouse_panel.h"

static const uint8_t kLightPin = 7;
static const uint8_t kPumpPin = 8;
static unsigned long last_second;

static int serial_write(void* ctx, const uint8_t* data, uint16_t n) {
  (void)ctx;
  Serial.write(data, n);
  return 0;
}

static int serial_read(void* ctx) {
  (void)ctx;
  return Serial.read();
}

static long millivolts(uint8_t pin) {
  return analogRead(pin) * 5000L / 1023;
}

// TMP36: 500 mV at 0 degrees, 10 mV per degree; the result is in tenths of a degree.
static int16_t read_temperature() {
  return (int16_t)(millivolts(A0) - 500);
}

static int16_t read_humidity() {
  long h = (millivolts(A1) - 800) / 31;
  return (int16_t)(h < 0 ? 0 : h > 100 ? 100 : h);
}

void setup() {
  Serial.begin(9600);
  pinMode(kLightPin, OUTPUT);
  pinMode(kPumpPin, OUTPUT);
  gh_begin(serial_write, 0);
  // The library reads the UART itself, also while it writes a long reply.
  dk_set_receiver(&gh_device, serial_read, 0);
  last_second = millis();
}

void loop() {
  dk_poll(&gh_device);
  if (millis() - last_second >= 1000) {
    last_second += 1000;
    gh_second(read_temperature(), read_humidity());
    digitalWrite(kLightPin, gh_lights ? HIGH : LOW);
    digitalWrite(kPumpPin, gh_pumping ? HIGH : LOW);
  }
}
