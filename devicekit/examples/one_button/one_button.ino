// The smallest panel: one button that toggles the Uno's built-in LED, over the hardware
// serial port (an HC-05 or HC-06 at 9600 baud, or the USB cable).
#include <devicekit.h>

static dk_device device;
static uint8_t pressed;
static uint8_t led_on;

DK_STRING(s_title, "LED");
DK_STRING(s_button, "Toggle the LED");

static void on_press(dk_device* dev, uint32_t id) {
  (void)dev;
  (void)id;
  led_on = !led_on;
  digitalWrite(LED_BUILTIN, led_on ? HIGH : LOW);
}

static const dk_control controls[] DK_PROGMEM = {
    DK_BUTTON(1, 0, s_button, pressed, on_press),
};
static const dk_panel panel = {s_title, 0, 0, 0, 1, controls, 0, 0, 0};

static int serial_write(void* ctx, const uint8_t* data, uint16_t n) {
  (void)ctx;
  Serial.write(data, n);
  return 0;
}

static int serial_read(void* ctx) {
  (void)ctx;
  return Serial.read();
}

void setup() {
  Serial.begin(9600);
  pinMode(LED_BUILTIN, OUTPUT);
  dk_begin(&device, &panel, 0, serial_write, 0);
  dk_set_receiver(&device, serial_read, 0);
}

void loop() {
  dk_poll(&device);
}
