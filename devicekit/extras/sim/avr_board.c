/* An emulated Arduino Uno for trying firmware without the board: simavr's ATmega328P runs
 * the ELF file at 16 MHz, paced to the wall clock, with USART0 bridged to a pseudo-terminal
 * (what a Bluetooth serial module or the USB cable would be) and fixed voltages on the
 * analog inputs. It prints "pty /dev/pts/N" on standard output once the line is ready, so
 * the client can connect with serial:/dev/pts/N.
 *
 *   devicekit-avr-board FIRMWARE.elf [--adc CHANNEL=MILLIVOLTS]... [--seconds N] [--fast]
 *
 * --seconds ends the run after N seconds of wall time (0: run until a signal); --fast runs
 * the core as fast as it goes instead of at the board's speed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <avr_adc.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>

#define OUT_CAPACITY 65536
/* USART0's control register B on the ATmega328P and its receiver-enable bit: the line
 * holds what the client sends until the firmware has switched the receiver on, as a board
 * that has booted before anyone connects would take it. */
#define UCSR0B_ADDRESS 0xC1
#define RXEN0_BIT 0x10

static volatile sig_atomic_t stop;
static int master = -1;
static int uart_xon = 1;
static uint8_t out_buf[OUT_CAPACITY];
static size_t out_len;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static void on_uart_output(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  (void)param;
  /* The client reads continuously; a client that stops reading loses what overflows. */
  if (out_len < OUT_CAPACITY) out_buf[out_len++] = (uint8_t)value;
}

static void on_uart_xon(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  (void)value;
  (void)param;
  uart_xon = 1;
}

static void on_uart_xoff(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  (void)value;
  (void)param;
  uart_xon = 0;
}

static uint64_t now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* A raw pseudo-terminal; its slave stays open here too, so that the master does not fail
 * while no client has the line open. */
static int open_line(char* name, size_t room, int* slave) {
  struct termios t;
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) return -1;
  if (ptsname_r(fd, name, room) != 0) return -1;
  *slave = open(name, O_RDWR | O_NOCTTY);
  if (*slave < 0) return -1;
  if (tcgetattr(*slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

static int usage(FILE* to) {
  fprintf(to,
          "usage: devicekit-avr-board FIRMWARE.elf [--adc CHANNEL=MILLIVOLTS]... [--seconds N] "
          "[--fast]\n"
          "Runs the ATmega328P firmware (an ELF file, as scripts/build-avr.sh writes it) on an\n"
          "emulated Arduino Uno at 16 MHz with its UART on a pseudo-terminal, and prints\n"
          "\"pty /dev/pts/N\" when the line is ready: connect the client with\n"
          "serial:/dev/pts/N@9600. --adc puts MILLIVOLTS on analog input CHANNEL (0 to 7;\n"
          "AVcc is 5000 mV); --seconds ends the run after N seconds (0: at a signal); --fast\n"
          "runs the core as fast as it goes instead of at the board's speed.\n");
  return to == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
  elf_firmware_t firmware;
  avr_t* avr;
  char line[128];
  int slave = -1, fast = 0, i;
  long seconds = 0;
  int adc_channel[8], adc_mv[8], adc_count = 0;
  uint8_t in_buf[256];
  size_t in_len = 0, in_pos = 0;
  avr_irq_t* uart_input;
  uint64_t start;
  FILE* report;

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    return usage(stdout);
  }
  if (argc < 2) return usage(stderr);
  for (i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--fast") == 0) {
      fast = 1;
    } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = strtol(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--adc") == 0 && i + 1 < argc && adc_count < 8) {
      if (sscanf(argv[++i], "%d=%d", &adc_channel[adc_count], &adc_mv[adc_count]) != 2 ||
          adc_channel[adc_count] < 0 || adc_channel[adc_count] > 7) {
        return usage(stderr);
      }
      adc_count++;
    } else {
      return usage(stderr);
    }
  }

  /* simavr reports on standard output; only the line's name goes there. */
  report = fdopen(dup(STDOUT_FILENO), "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  memset(&firmware, 0, sizeof firmware);
  if (elf_read_firmware(argv[1], &firmware) != 0) {
    fprintf(stderr, "devicekit-avr-board: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!firmware.mmcu[0]) strcpy(firmware.mmcu, "atmega328p");
  if (!firmware.frequency) firmware.frequency = 16000000;
  avr = avr_make_mcu_by_name(firmware.mmcu);
  if (!avr) {
    fprintf(stderr, "devicekit-avr-board: unknown core %s\n", firmware.mmcu);
    return 1;
  }
  avr_init(avr);
  avr->log = 0;
  avr_load_firmware(avr, &firmware);
  avr->frequency = firmware.frequency;
  avr->vcc = avr->avcc = avr->aref = 5000;

  {
    uint32_t flags = 0; /* neither printing on the console nor sleeping on polls */
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  }
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_output, NULL);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          on_uart_xon, NULL);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          on_uart_xoff, NULL);
  uart_input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  for (i = 0; i < adc_count; ++i) {
    avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + adc_channel[i]),
                  (uint32_t)adc_mv[i]);
  }

  master = open_line(line, sizeof line, &slave);
  if (master < 0) {
    fprintf(stderr, "devicekit-avr-board: no pseudo-terminal: %s\n", strerror(errno));
    return 1;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);
  fprintf(report, "pty %s\n", line);
  fflush(report);

  start = now_us();
  while (!stop) {
    int k, state = cpu_Running;
    for (k = 0; k < 4000; ++k) {
      state = avr_run(avr);
      if (state == cpu_Done || state == cpu_Crashed) break;
    }
    if (state == cpu_Done || state == cpu_Crashed) {
      fprintf(stderr, "devicekit-avr-board: the core stopped (%s)\n",
              state == cpu_Done ? "done" : "crashed");
      break;
    }
    /* Bytes from the client into the UART while it takes them. */
    if (in_pos == in_len) {
      ssize_t n = read(master, in_buf, sizeof in_buf);
      in_pos = 0;
      in_len = n > 0 ? (size_t)n : 0;
    }
    if (avr->data[UCSR0B_ADDRESS] & RXEN0_BIT) {
      while (uart_xon && in_pos < in_len) avr_raise_irq(uart_input, in_buf[in_pos++]);
    }
    if (out_len) {
      ssize_t n = write(master, out_buf, out_len);
      if (n > 0) {
        memmove(out_buf, out_buf + n, out_len - (size_t)n);
        out_len -= (size_t)n;
      }
    }
    {
      uint64_t wall = now_us() - start;
      uint64_t board = avr->cycle * 1000000u / avr->frequency;
      if (seconds > 0 && wall > (uint64_t)seconds * 1000000u) break;
      if (!fast && board > wall + 2000) usleep((useconds_t)(board - wall));
    }
  }
  close(master);
  if (slave >= 0) close(slave);
  return 0;
}
