/* A greenhouse controller: climate readings, a target temperature, vents, a grow light, a
 * pump with automatic and manual watering, a clock, a status line, the last 24 hours of
 * temperature and humidity logged hourly, and a frost alarm. Texts are windows-1252
 * ("\xB0" is the degree sign). */
#include "greenhouse_panel.h"

dk_device gh_device;
uint8_t gh_lights;
uint8_t gh_pumping;

/* Values of the controls. */
static uint8_t climate_open = 1, watering_open = 1;
static int32_t temperature, humidity;
static int32_t target = 215; /* 21.5 degrees */
static int32_t vent = 1;     /* Auto */
static uint8_t pump_auto = 1, pump_manual, water_now;
static dk_datetime clock_now = {0, 0, 6, 1, 4, 1, 2026}; /* Thursday 1 January 2026, 06:00 */
static char status[28] = "Starting";
static char frost_text[32];
static int16_t history_cells[24 * 2];
static dk_datetime history_times[24];
static dk_matrix history = {0, history_cells, history_times};

static uint8_t water_left; /* seconds of watering left */
static uint8_t frost_raised;
static uint8_t logged_once;

DK_STRING(s_title, "Greenhouse");
DK_STRING(s_licence, "Greenhouse example of the Korvathene device library");
DK_STRING(s_climate, "Climate");
DK_STRING(s_temperature, "Temperature");
DK_STRING(f_temperature,
          "Inside %% \xB0"
          "C");
DK_STRING(s_humidity, "Humidity");
DK_STRING(f_humidity, "Humidity %% %");
DK_STRING(s_target, "Target");
DK_STRING(f_target,
          "Target %% \xB0"
          "C");
DK_STRING(s_vent, "Vent");
DK_STRING(i_vent, "Closed\0Auto\0Open");
DK_STRING(s_lights, "Grow light");
DK_STRING(s_watering, "Watering");
DK_STRING(s_pump_auto, "Pump: automatic");
DK_STRING(s_pump_manual, "Pump: manual");
DK_STRING(s_water_now, "Water now");
DK_STRING(s_clock, "Clock");
DK_STRING(f_clock, "%HH%:%mm% %dd%/%MM%/%yyyy%");
DK_STRING(s_status, "Status");
DK_STRING(s_history, "Last 24 hours");
DK_STRING(t_history,
          "%HH%:%mm%\0%%\0Time\0\xB0"
          "C\0%");
DK_STRING(s_frost, "Frost alarm");

static void on_target(dk_device* dev, uint32_t id);
static void on_vent(dk_device* dev, uint32_t id);
static void on_lights(dk_device* dev, uint32_t id);
static void on_pump(dk_device* dev, uint32_t id);
static void on_water_now(dk_device* dev, uint32_t id);
static void on_clock(dk_device* dev, uint32_t id);

static const dk_control controls[] DK_PROGMEM = {
    DK_SECTION(GH_CLIMATE, 0, s_climate, climate_open, 0),
    DK_NUMBER(GH_TEMPERATURE, DK_NUMBER_STYLE(DK_STYLE_FIXED), s_temperature, f_temperature,
              temperature, 0, 0, 1, -1, 0),
    DK_NUMBER(GH_HUMIDITY, 0, s_humidity, f_humidity, humidity, 0, 0, 0, 0, 0),
    DK_NUMBER(GH_TARGET, DK_EDITABLE | DK_MIN | DK_MAX | DK_NUMBER_STYLE(DK_STYLE_FIXED), s_target,
              f_target, target, 50, 350, 1, -1, on_target),
    DK_LIST(GH_VENT, 0, s_vent, i_vent, 3, vent, on_vent),
    DK_CHECK_BOX(GH_LIGHTS, 0, s_lights, 0, gh_lights, on_lights),
    DK_SECTION(GH_WATERING, 0, s_watering, watering_open, 0),
    DK_CHECK_BOX(GH_PUMP_AUTO, 0, s_pump_auto, 1, pump_auto, on_pump),
    DK_CHECK_BOX(GH_PUMP_MANUAL, 0, s_pump_manual, 1, pump_manual, on_pump),
    DK_BUTTON(GH_WATER_NOW, 0, s_water_now, water_now, on_water_now),
    DK_DATE_TIME(GH_CLOCK, DK_EDITABLE | DK_HOUR | DK_MINUTE | DK_DAY | DK_MONTH | DK_YEAR, s_clock,
                 f_clock, clock_now, on_clock),
    DK_TEXT(GH_STATUS, 0, s_status, status, 0),
    DK_MATRIX(GH_HISTORY, DK_LABELS_DATE_TIME | DK_CELL_I16 | DK_CELL_STYLE(DK_STYLE_FIXED),
              s_history, t_history, history, 24, 2, 1, -1, 0, 0),
    DK_MESSAGE(GH_FROST, DK_ICON(1), s_frost, frost_text, 0),
};

/* The history as a line chart, the vent as a list that does not loop. */
static const dk_setting layout[] DK_PROGMEM = {
    {GH_HISTORY, DK_SET_CONTROL_STYLE, 0},
    {GH_VENT, DK_SET_CONTROL_STYLE, 1},
};

static const dk_panel panel = {s_title,
                               s_licence,
                               0,
                               DK_OPT_LAYOUT_ON_HELLO,
                               sizeof controls / sizeof controls[0],
                               controls,
                               layout,
                               sizeof layout / sizeof layout[0],
                               0};
static dk_state states[sizeof controls / sizeof controls[0]];

/* Small text building without printf, which would not fit beside the panel. */
static char* put_str(char* out, const char* s) {
  while (*s) *out++ = *s++;
  *out = 0;
  return out;
}

/* Tenths as "-12.5". */
static char* put_tenths(char* out, int32_t v) {
  char digits[8];
  int n = 0;
  if (v < 0) {
    *out++ = '-';
    v = -v;
  }
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v && n < 7);
  if (n == 1) digits[n++] = '0';
  while (n > 1) *out++ = digits[--n];
  *out++ = '.';
  *out++ = digits[0];
  *out = 0;
  return out;
}

static void set_status(const char* a, const char* b) {
  put_str(put_str(status, a), b);
  dk_push(&gh_device, GH_STATUS);
}

static void on_target(dk_device* dev, uint32_t id) {
  char text[12];
  /* Half-degree steps: the reply is what the controller really uses. */
  int32_t rounded = (target + 2) / 5 * 5;
  if (rounded != target) {
    target = rounded;
    dk_push(dev, id);
  }
  put_str(put_tenths(text, target),
          " \xB0"
          "C");
  set_status("Target ", text);
}

static void on_vent(dk_device* dev, uint32_t id) {
  static const char* const names[] = {"closed", "automatic", "open"};
  (void)dev;
  (void)id;
  set_status("Vent ", names[vent >= 0 && vent < 3 ? vent : 0]);
}

static void on_lights(dk_device* dev, uint32_t id) {
  (void)dev;
  (void)id;
  set_status("Light ", gh_lights ? "on" : "off");
}

static void on_pump(dk_device* dev, uint32_t id) {
  (void)dev;
  /* The client clears the other box of the group itself; keep one of them set. */
  if (!pump_auto && !pump_manual) {
    if (id == GH_PUMP_AUTO) {
      pump_manual = 1;
      dk_push(dev, GH_PUMP_MANUAL);
    } else {
      pump_auto = 1;
      dk_push(dev, GH_PUMP_AUTO);
    }
  }
  set_status("Pump ", pump_auto ? "automatic" : "manual");
}

static void on_water_now(dk_device* dev, uint32_t id) {
  (void)dev;
  (void)id;
  water_left = 10;
  gh_pumping = 1;
  set_status("Watering", "");
}

static void on_clock(dk_device* dev, uint32_t id) {
  clock_now.weekday = dk_weekday(clock_now.year, clock_now.month, clock_now.day);
  dk_push(dev, id);
  set_status("Clock set", "");
}

void gh_begin(dk_write_fn write, void* ctx) {
  dk_begin(&gh_device, &panel, states, write, ctx);
  /* The temperature reading in green; kept for every hello by the states. */
  dk_set_attributes(&gh_device, GH_TEMPERATURE, DK_ATTR_COLOUR, 0xC0FFC0UL);
}

static void log_hour(void) {
  int32_t row[2];
  row[0] = temperature;
  row[1] = humidity * 10;
  dk_matrix_log(&gh_device, GH_HISTORY, row, &clock_now);
}

static void check_frost(void) {
  char* p;
  if (!frost_raised && temperature < 20) {
    frost_raised = 1;
    p = put_str(frost_text, "Frost! Inside ");
    put_str(put_tenths(p, temperature),
            " \xB0"
            "C");
    dk_pop_up(&gh_device, GH_FROST, frost_text);
  } else if (frost_raised && temperature > 30) {
    frost_raised = 0;
  }
}

void gh_second(int16_t t, int16_t h) {
  dk_datetime_tick(&clock_now);
  if (t != temperature) {
    temperature = t;
    dk_push(&gh_device, GH_TEMPERATURE);
  }
  if (h != humidity) {
    humidity = h;
    dk_push(&gh_device, GH_HUMIDITY);
  }
  if (!logged_once || (clock_now.minute == 0 && clock_now.second == 0)) {
    logged_once = 1;
    log_hour();
  }
  check_frost();
  /* Automatic watering: a minute every morning at seven; the button: ten seconds. */
  if (pump_auto && clock_now.hour == 7 && clock_now.minute == 0 && clock_now.second == 0) {
    water_left = 60;
    gh_pumping = 1;
    set_status("Watering", "");
  }
  if (water_left && --water_left == 0) {
    gh_pumping = 0;
    set_status("Watering done", "");
  }
  if (clock_now.second == 0) dk_push(&gh_device, GH_CLOCK);
}
