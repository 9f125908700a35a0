#include <avr/interrupt.h>

#include "Arduino.h"

HardwareSerial Serial;

namespace {

constexpr uint8_t kRingSize = 64;  // a power of two
volatile uint8_t ring[kRingSize];
volatile uint8_t ring_head, ring_tail;
volatile unsigned long ms;

}  // namespace

ISR(USART_RX_vect) {
  uint8_t byte = UDR0;
  uint8_t next = (ring_head + 1) & (kRingSize - 1);
  if (next != ring_tail) {  // full: the byte is lost, the protocol resynchronises
    ring[ring_head] = byte;
    ring_head = next;
  }
}

ISR(TIMER1_COMPA_vect) {
  ++ms;
}

void HardwareSerial::begin(unsigned long baud) {
  uint16_t ubrr = (uint16_t)((F_CPU / 8 + baud / 2) / baud - 1);
  UCSR0A = _BV(U2X0);
  UBRR0H = (uint8_t)(ubrr >> 8);
  UBRR0L = (uint8_t)ubrr;
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
  UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

int HardwareSerial::available() {
  return (uint8_t)(ring_head - ring_tail) & (kRingSize - 1);
}

int HardwareSerial::read() {
  if (ring_head == ring_tail) return -1;
  uint8_t byte = ring[ring_tail];
  ring_tail = (ring_tail + 1) & (kRingSize - 1);
  return byte;
}

size_t HardwareSerial::write(uint8_t byte) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = byte;
  return 1;
}

size_t HardwareSerial::write(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) write(data[i]);
  return n;
}

unsigned long millis() {
  uint8_t sreg = SREG;
  cli();
  unsigned long now = ms;
  SREG = sreg;
  return now;
}

int analogRead(uint8_t pin) {
  if (pin >= A0) pin -= A0;
  ADMUX = _BV(REFS0) | (pin & 7);  // AVcc reference
  ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
  while (ADCSRA & _BV(ADSC)) {
  }
  return ADC;
}

static volatile uint8_t* port_of(uint8_t pin, volatile uint8_t** ddr, uint8_t* bit) {
  if (pin < 8) {
    *ddr = &DDRD;
    *bit = _BV(pin);
    return &PORTD;
  }
  *ddr = &DDRB;
  *bit = _BV(pin - 8);
  return &PORTB;
}

void pinMode(uint8_t pin, uint8_t mode) {
  volatile uint8_t* ddr;
  uint8_t bit;
  if (pin > 13) return;
  port_of(pin, &ddr, &bit);
  if (mode == OUTPUT) {
    *ddr |= bit;
  } else {
    *ddr &= (uint8_t)~bit;
  }
}

void digitalWrite(uint8_t pin, uint8_t value) {
  volatile uint8_t* ddr;
  uint8_t bit;
  if (pin > 13) return;
  volatile uint8_t* port = port_of(pin, &ddr, &bit);
  if (value) {
    *port |= bit;
  } else {
    *port &= (uint8_t)~bit;
  }
}

int main() {
  // Timer 1 in CTC mode: 16 MHz / 64 / 250 = one interrupt per millisecond.
  TCCR1A = 0;
  TCCR1B = _BV(WGM12) | _BV(CS11) | _BV(CS10);
  OCR1A = 249;
  TIMSK1 = _BV(OCIE1A);
  sei();
  setup();
  for (;;) loop();
}
