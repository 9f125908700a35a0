/* Program-memory access. On AVR, constant tables and strings stay in flash only when they
 * are declared with DK_PROGMEM, and must then be read with the accessors below; everywhere
 * else flash is ordinary memory and the accessors are plain reads. */
#ifndef DEVICEKIT_FLASH_H
#define DEVICEKIT_FLASH_H

#include <stdint.h>
#include <string.h>

#if defined(__AVR__)
#include <avr/pgmspace.h>
#define DK_PROGMEM PROGMEM
#define dk_flash_byte(p) pgm_read_byte(p)
#define dk_flash_copy(dst, src, n) memcpy_P((dst), (src), (n))
#else
#define DK_PROGMEM
#define dk_flash_byte(p) (*(const uint8_t*)(p))
#define dk_flash_copy(dst, src, n) memcpy((dst), (src), (n))
#endif

/* A constant string kept in flash: DK_STRING(s_title, "Greenhouse"); Several strings of a
 * list or a matrix go into one literal, each ended by "\0": "Off\0Auto\0On". */
#define DK_STRING(name, text) static const char name[] DK_PROGMEM = text

#endif
