// The few Arduino calls the examples use, on a bare ATmega328P at 16 MHz with avr-libc, so
// that scripts/build-avr.sh builds the sketches without an Arduino installation: Serial
// on USART0 (received bytes kept by an interrupt in a 64-byte ring), millis() from Timer 1,
// analogRead() against AVcc, pinMode() and digitalWrite() on pins 0 to 13.
#ifndef DEVICEKIT_AVR_ARDUINO_H
#define DEVICEKIT_AVR_ARDUINO_H

#include <avr/io.h>
#include <stddef.h>
#include <stdint.h>

#define HIGH 1
#define LOW 0
#define INPUT 0
#define OUTPUT 1
#define LED_BUILTIN 13
#define A0 14
#define A1 15
#define A2 16
#define A3 17
#define A4 18
#define A5 19

class HardwareSerial {
 public:
  void begin(unsigned long baud);
  int available();
  int read();
  size_t write(uint8_t byte);
  size_t write(const uint8_t* data, size_t n);
};
extern HardwareSerial Serial;

unsigned long millis();
int analogRead(uint8_t pin);
void pinMode(uint8_t pin, uint8_t mode);
void digitalWrite(uint8_t pin, uint8_t value);

void setup();
void loop();

#endif
