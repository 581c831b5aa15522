/* SPDX-License-Identifier: Apache-2.0 */
/* The floor for the benchmark: the least a program can do to answer
 * `kavroctl --sensor`. It makes the same EAPI calls in the same order
 * (start, vendor string, ten board values, backlight, stop) and prints the
 * same bytes and exit status, with the C library only: the report is
 * formatted in one stack buffer and handed to the kernel in one write. */
#define _POSIX_C_SOURCE 200809L /* strnlen */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "eapi.h"

enum form { TEMPERATURE, TIMES_TEN, RAW };

struct reading {
  const char *label;
  EApiId id;
  int backlight;
  enum form form;
  char type;
};

/* In the report's order. */
static const struct reading readings[] = {
    {"CPU Temp", EAPI_ID_VAL_CPU_TEMP, 0, TEMPERATURE, '1'},
    {"SYS Temp", EAPI_ID_VAL_SYS_TEMP, 0, TEMPERATURE, '1'},
    {"3.3V", EAPI_ID_VAL_3V3, 0, TIMES_TEN, '2'},
    {"VBat", EAPI_ID_VAL_VBAT, 0, TIMES_TEN, '2'},
    {"5V", EAPI_ID_VAL_5V, 0, TIMES_TEN, '2'},
    {"12V", EAPI_ID_VAL_12V, 0, TIMES_TEN, '2'},
    {"Vcore", EAPI_ID_VAL_VCORE, 0, TIMES_TEN, '2'},
    {"Vmem", EAPI_ID_VAL_VMEM, 0, TIMES_TEN, '2'},
    {"CPU Fan Speed", EAPI_ID_VAL_CPU_FAN, 0, RAW, '3'},
    {"SYS Fan Speed", EAPI_ID_VAL_SYS_FAN, 0, RAW, '3'},
    {"brightness 1", EAPI_ID_BACKLIGHT_PANEL, 1, RAW, '4'},
};
#define READING_COUNT (sizeof readings / sizeof readings[0])

/* The order in which kavroctl reads them: Vmem before Vcore. */
static const unsigned read_order[READING_COUNT] = {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10};

static const char *const vendor_forms[] = {"KAVRO", "Kavro", "kavro"};

static char *put(char *at, const char *text) {
  size_t length = strlen(text);
  memcpy(at, text, length);
  return at + length;
}

static char *put_decimal(char *at, uint64_t n) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

/* The value as kavroctl writes it: hundredths with both decimals, ten
 * times the word, or the word itself. */
static char *put_value(char *at, enum form form, uint32_t word) {
  switch (form) {
    case TEMPERATURE:
      at = put_decimal(at, word / 100);
      *at++ = '.';
      *at++ = (char)('0' + word % 100 / 10);
      *at++ = (char)('0' + word % 10);
      return at;
    case TIMES_TEN: return put_decimal(at, (uint64_t)word * 10);
    default: return put_decimal(at, word);
  }
}

static int vendor_supported(void) {
  char manufacturer[100] = {0};
  uint32_t length = sizeof manufacturer;
  if (EApiBoardGetStringA(EAPI_ID_STR_MANUFACTURER, manufacturer, &length) != EAPI_STATUS_OK)
    return 0;
  size_t text_length = strnlen(manufacturer, sizeof manufacturer);
  for (size_t i = 0; i < sizeof vendor_forms / sizeof vendor_forms[0]; ++i) {
    if (strlen(vendor_forms[i]) == text_length &&
        memcmp(vendor_forms[i], manufacturer, text_length) == 0)
      return 1;
  }
  return 0;
}

int main(void) {
  if (EApiLibInitialize() != EAPI_STATUS_OK) return 1;
  if (!vendor_supported()) {
    static const char refusal[] = "Board vendor not support, exit\n";
    EApiLibUnInitialize();
    (void)!write(STDOUT_FILENO, refusal, sizeof refusal - 1);
    return 1;
  }

  uint32_t words[READING_COUNT];
  int read[READING_COUNT];
  int any_read = 0;
  for (unsigned k = 0; k < READING_COUNT; ++k) {
    const struct reading *r = &readings[read_order[k]];
    uint32_t word = 0;
    EApiStatus status = r->backlight ? EApiVgaGetBacklightBrightness(r->id, &word)
                                     : EApiBoardGetValue(r->id, &word);
    words[read_order[k]] = word;
    read[read_order[k]] = status == EAPI_STATUS_OK;
    any_read |= status == EAPI_STATUS_OK;
  }

  char report[1024];
  char *at = report;
  for (unsigned i = 0; i < READING_COUNT; ++i) {
    at = put(at, i == 0 ? "{\"name\":\"" : ",{\"name\":\"");
    at = put(at, readings[i].label);
    at = put(at, "\",\"value\":");
    at = read[i] ? put_value(at, readings[i].form, words[i]) : put(at, "-1");
    at = put(at, ",\"type\":");
    *at++ = readings[i].type;
    at = put(at, ",\"ext\":0}");
  }
  EApiLibUnInitialize();
  if (write(STDOUT_FILENO, report, (size_t)(at - report)) != at - report) return 1;
  return any_read ? 0 : 1;
}
