/* SPDX-License-Identifier: Apache-2.0 */
/* Calls into the board maker's EAPI library, libKAVRO.so.2.
 *
 * Every value the library exchanges is an unsigned 32-bit word; a status of
 * 0 is success and anything else is failure, after which the output
 * argument must not be trusted. One failure is told apart: the status that
 * says the board has no such item. Only the calls and identifiers that
 * kavroctl uses are declared here. */
#ifndef KAVROCTL_EAPI_H
#define KAVROCTL_EAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t EApiId;
typedef uint32_t EApiStatus;

#define EAPI_STATUS_OK ((EApiStatus)0)
/* The board does not have the function or the identifier asked for: not a
 * failed read, an item that is not there. */
#define EAPI_STATUS_UNSUPPORTED ((EApiStatus)0xFFFFFCFFu)

/* Board strings, read with EApiBoardGetStringA. */
#define EAPI_ID_STR_MANUFACTURER ((EApiId)0)
#define EAPI_ID_STR_BOARD_NAME ((EApiId)1)
#define EAPI_ID_STR_SERIAL_NUMBER ((EApiId)3)
#define EAPI_ID_STR_BIOS_REVISION ((EApiId)4)
#define EAPI_ID_STR_HARDWARE_REVISION ((EApiId)5)
#define EAPI_ID_STR_BOARD_ID ((EApiId)7)

/* Board values, read with EApiBoardGetValue. */
#define EAPI_ID_VAL_LIBRARY_VERSION ((EApiId)0x10001) /* major 31-24, minor 23-16, build 15-0 */
#define EAPI_ID_VAL_CPU_TEMP ((EApiId)0x20000)
#define EAPI_ID_VAL_SYS_TEMP ((EApiId)0x20001)
#define EAPI_ID_VAL_VCORE ((EApiId)0x21004)
#define EAPI_ID_VAL_3V3 ((EApiId)0x2100C)
#define EAPI_ID_VAL_VBAT ((EApiId)0x21010)
#define EAPI_ID_VAL_5V ((EApiId)0x21014)
#define EAPI_ID_VAL_12V ((EApiId)0x2101C)
#define EAPI_ID_VAL_VMEM ((EApiId)0x21020)
#define EAPI_ID_VAL_CPU_FAN ((EApiId)0x22000)
#define EAPI_ID_VAL_SYS_FAN ((EApiId)0x22001)

/* The panel backlight, read with EApiVgaGetBacklightBrightness. */
#define EAPI_ID_BACKLIGHT_PANEL ((EApiId)0)

/* GPIO: identifiers 0 to 7 address one pin (always with mask 0xFF); the
 * bank identifier addresses the first eight pins together, bit n of the
 * mask and of every word standing for pin n. */
#define EAPI_ID_GPIO_PIN_COUNT 8u
#define EAPI_ID_GPIO_BANK ((EApiId)0x10000)
#define EAPI_GPIO_ALL_PINS ((uint32_t)0xFF)

EApiStatus EApiLibInitialize(void);
EApiStatus EApiLibUnInitialize(void);

/* pBufLen holds the buffer's size on entry; the library may change it. */
EApiStatus EApiBoardGetStringA(EApiId Id, char *pBuffer, uint32_t *pBufLen);
EApiStatus EApiBoardGetValue(EApiId Id, uint32_t *pValue);

EApiStatus EApiVgaGetBacklightBrightness(EApiId Id, uint32_t *pBright);

EApiStatus EApiGPIOGetDirectionCaps(EApiId Id, uint32_t *pInputs, uint32_t *pOutputs);
EApiStatus EApiGPIOGetDirection(EApiId Id, uint32_t Bitmask, uint32_t *pDirection);
EApiStatus EApiGPIOSetDirection(EApiId Id, uint32_t Bitmask, uint32_t Direction);
EApiStatus EApiGPIOGetLevel(EApiId Id, uint32_t Bitmask, uint32_t *pLevel);
EApiStatus EApiGPIOSetLevel(EApiId Id, uint32_t Bitmask, uint32_t Level);

#ifdef __cplusplus
}
#endif

#endif
