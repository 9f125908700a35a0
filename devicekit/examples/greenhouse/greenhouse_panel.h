/* The greenhouse controller's panel and logic, without any hardware: the sketch (and the
 * Linux example) feeds it received bytes, the sensor readings once a second, and drives the
 * light and the pump from the variables below. */
#ifndef GREENHOUSE_PANEL_H
#define GREENHOUSE_PANEL_H

#include <devicekit.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Control ids. */
enum {
  GH_CLIMATE = 1,
  GH_TEMPERATURE = 2,
  GH_HUMIDITY = 3,
  GH_TARGET = 4,
  GH_VENT = 5,
  GH_LIGHTS = 6,
  GH_WATERING = 7,
  GH_PUMP_AUTO = 8,
  GH_PUMP_MANUAL = 9,
  GH_WATER_NOW = 10,
  GH_CLOCK = 11,
  GH_STATUS = 12,
  GH_HISTORY = 13,
  GH_FROST = 14
};

extern dk_device gh_device;
extern uint8_t gh_lights;  /* the grow light is on */
extern uint8_t gh_pumping; /* the pump runs */

/* Starts the device; write sends bytes to the client. */
void gh_begin(dk_write_fn write, void* ctx);
/* Once a second: temperature in tenths of a degree Celsius, humidity in percent. */
void gh_second(int16_t temperature, int16_t humidity);

#ifdef __cplusplus
}
#endif

#endif
