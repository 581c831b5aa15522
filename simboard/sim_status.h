/* SPDX-License-Identifier: Apache-2.0 */
/* Status words returned by the simulated board (libKAVRO.so.2 stand-in).
 *
 * 0 is success; every failure has its own non-zero word so that tests and
 * scripts can tell the causes apart. All but the unsupported status are
 * the simulator's own words (0xE51000xx). A board file can inject any other
 * non-zero status with a "fault ... status" directive. This header is
 * plain C so that C and C++ callers (and shell tests grepping it) can use it. */
#ifndef KAVRO_SIM_STATUS_H
#define KAVRO_SIM_STATUS_H

/* The call succeeded. */
#define KAVRO_SIM_STATUS_SUCCESS 0x00000000u

/* Called before EApiLibInitialize succeeded, or after EApiLibUnInitialize. */
#define KAVRO_SIM_STATUS_NOT_INITIALIZED 0xE5100001u

/* EApiLibInitialize called while the library is already initialised. */
#define KAVRO_SIM_STATUS_ALREADY_INITIALIZED 0xE5100002u

/* EApiLibInitialize: the board file (KAVRO_SIM_BOARD) is unreadable or
 * invalid; the reason was printed on stderr. */
#define KAVRO_SIM_STATUS_BOARD_FILE_ERROR 0xE5100003u

/* The identifier is not supported by this board for this call. The word
 * is the one a maker's library answers with (EAPI_STATUS_UNSUPPORTED), not
 * one of the simulator's own, so that a caller treats it as it would on a
 * real board. */
#define KAVRO_SIM_STATUS_UNSUPPORTED 0xFFFFFCFFu

/* A null output pointer, a bad GPIO mask, or a written value out of range. */
#define KAVRO_SIM_STATUS_INVALID_PARAMETER 0xE5100005u

/* EApiBoardGetStringA: the buffer is too small; it holds the truncated,
 * zero-terminated text and *pBufLen the length needed (text + 1). */
#define KAVRO_SIM_STATUS_MORE_DATA 0xE5100006u

/* EApiGPIOSetDirection: a selected pin cannot take the requested direction
 * (its input or output capability bit is clear). */
#define KAVRO_SIM_STATUS_DIRECTION_NOT_CAPABLE 0xE5100007u

/* EApiGPIOSetLevel: a selected pin is currently set as an input. */
#define KAVRO_SIM_STATUS_PIN_IS_INPUT 0xE5100008u

/* The GPIO state file could not be read, locked or written, is a symbolic
 * link, or is corrupt; the reason was printed on stderr. */
#define KAVRO_SIM_STATUS_STATE_FILE_ERROR 0xE5100009u

#endif
