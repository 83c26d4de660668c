// SPDX-License-Identifier: MIT
/* tarvikapi: host library of the legacy KOR-TARVIK USB-to-SPI/I2C adapter.
 *
 * Plain C exports, each turned into one or a few vendor SCSI commands to the adapter. Every
 * function returns a signed 32-bit result: 0 success, a negative result code of the
 * programmer (-21 no adapter, -110 no acknowledge, ...), or a positive operating-system
 * error number (errno) when a command did not reach the adapter or did not come back.
 *
 * The number after each declaration is the export's ordinal, the position by which programs
 * of the first adapter generation bound it.
 *
 * Settings (per-user settings file, section [tarvikapi], or the environment): DevicePattern /
 * TARVIKAPI_DEVICE_PATTERN names the SCSI generic nodes tried ("/dev/sg%d", numbers 1-9);
 * Simulate / TARVIKAPI_SIMULATE attaches simulated adapters instead (simulator configuration
 * text); Capture / TARVIKAPI_CAPTURE records every command in a pcap file. They are read
 * each time the library looks for adapters.
 */
#ifndef TARVIKAPI_H
#define TARVIKAPI_H

#include <stdint.h>

#if defined(TARVIKAPI_BUILD)
#define TARVIK_API __attribute__((visibility("default")))
#else
#define TARVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The negative results of the library (the programmer's result codes of the same value). */
#define TARVIK_ERR_COMM (-6)
#define TARVIK_ERR_TIMEOUT (-11)
#define TARVIK_ERR_NOT_CONNECTED (-21)
#define TARVIK_ERR_ALREADY_OPEN (-22)
#define TARVIK_ERR_I2C_CONFIG (-104)
#define TARVIK_ERR_I2C_COLLISION (-108)
#define TARVIK_ERR_I2C_OVERFLOW (-109)
#define TARVIK_ERR_I2C_NO_ACK (-110)
#define TARVIK_ERR_I2C_CLOCK (-111)
#define TARVIK_ERR_SPI_CONFIG (-204)
#define TARVIK_ERR_SPI_OVERFLOW (-207)
#define TARVIK_ERR_SPI_CLOCK (-208)
#define TARVIK_ERR_UNDEFINED (-400)

/* An opened adapter; never 0 or -1. */
typedef intptr_t TARVIK_HANDLE;

/* tarvik_get_hw_info's record. */
typedef struct TARVIK_HW_INFO {
  uint8_t flags;        /* adapter flag bits (response byte 0 AND 2) */
  uint8_t supplyOn;     /* 1 when response byte 0 bit 0 is set */
  uint16_t clockKhz;    /* the current bus clock in kHz */
  uint8_t voltage;      /* response byte 6 AND 6 */
  uint8_t reserved[3];
} TARVIK_HW_INFO;

/* Slave reception, delivery mode 0: called with the received length and the library's slave
 * buffer (valid during the call). */
typedef void (*TARVIK_SLAVE_CALLBACK)(int32_t length, uint8_t* data);
/* Delivery mode non-zero: the notification takes the place of a window message; message is
 * TARVIK_SLAVE_MESSAGE, wParam the length, lParam the buffer's address. */
typedef void (*TARVIK_NOTIFY_CALLBACK)(void* context, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam);
typedef struct TARVIK_NOTIFY_TARGET {
  TARVIK_NOTIFY_CALLBACK callback;
  void* context;
} TARVIK_NOTIFY_TARGET;
#define TARVIK_SLAVE_MESSAGE 0x8584u

/* Longest block one slave reception delivers. */
#define TARVIK_SLAVE_BUFFER_SIZE 260

/* Name of the exported version record (platform::FileVersionRecord). */
#define TARVIK_VERSION_RECORD_SYMBOL "tarvik_file_version"
#define TARVIK_LIBRARY_NAME "libtarvikapi.so"

/* Finds the adapters and opens the first; *result -22 when an adapter is open already,
 * -21 when none can be opened. 0 without a handle. */
TARVIK_API TARVIK_HANDLE tarvik_open(int32_t* result);                               /* 1 */
/* Opens the adapter at node number lpt; *result -21 when it is not there or is not the
 * adapter. Does not count as the open adapter of tarvik_open. */
TARVIK_API TARVIK_HANDLE tarvik_open_ex(int32_t lpt, int32_t* result);               /* 2 */
/* The node numbers (1-9) of the adapters present, ascending; lptNumbers has room for 9.
 * -21 when there is none. */
TARVIK_API int32_t tarvik_find_device(int32_t* count, int32_t* lptNumbers);          /* 3 */
TARVIK_API int32_t tarvik_close(TARVIK_HANDLE handle);                               /* 4 */
/* value: bit 0 target supply on, plus 2 (3.3 V) or 4 (5.0 V). */
TARVIK_API int32_t tarvik_power_control(TARVIK_HANDLE handle, int32_t value);        /* 5 */
TARVIK_API int32_t tarvik_get_fw_version(TARVIK_HANDLE handle, uint8_t* major,
                                         uint8_t* minor);                            /* 6 */
TARVIK_API int32_t tarvik_get_dll_version(TARVIK_HANDLE ignored, uint8_t* major,
                                          uint8_t* minor);                           /* 7 */
TARVIK_API int32_t tarvik_get_hw_info(TARVIK_HANDLE handle, TARVIK_HW_INFO* info);   /* 8 */
TARVIK_API int32_t tarvik_led_control(TARVIK_HANDLE handle, int32_t value);          /* 9 */
/* mode: 0 SPI master, 4 I2C master; bit 1 set: a slave mode. */
TARVIK_API int32_t tarvik_mode_change(TARVIK_HANDLE handle, int32_t mode,
                                      int32_t value);                                /* 10 */
TARVIK_API int32_t tarvik_mode_change_ex(TARVIK_HANDLE handle, int32_t mode,
                                         int32_t value);                             /* 11 */
TARVIK_API int32_t tarvik_gpo_read(TARVIK_HANDLE handle, uint8_t* value4);           /* 12 */
TARVIK_API int32_t tarvik_gpo_write(TARVIK_HANDLE handle, int32_t value);            /* 13 */
TARVIK_API int32_t tarvik_i2c_pullup(TARVIK_HANDLE handle, int32_t value);           /* 14 */
TARVIK_API int32_t tarvik_i2c_bus_reset(TARVIK_HANDLE handle);                       /* 15 */
/* mode 0: 1000 kHz, 1: 400 kHz, 2: 100 kHz. */
TARVIK_API int32_t tarvik_i2c_set_freq(TARVIK_HANDLE handle, int32_t mode);          /* 16 */
/* flags: 2 ends with a stop condition; 0 leaves the bus to a repeated start. */
TARVIK_API int32_t tarvik_i2c_read_master(TARVIK_HANDLE handle, int32_t slave, int32_t flags,
                                          int32_t length, uint8_t* buffer);          /* 17 */
TARVIK_API int32_t tarvik_i2c_write_master(TARVIK_HANDLE handle, int32_t slave,
                                           int32_t flags, int32_t length,
                                           const uint8_t* data);                     /* 18 */
/* Starts one slave reception on a thread of the library (the handle must have been switched
 * into a slave mode); it delivers at most one block. Always 0. */
TARVIK_API int32_t tarvik_i2c_read_slave(TARVIK_HANDLE handle, int32_t deliveryMode,
                                         TARVIK_SLAVE_CALLBACK callback,
                                         const TARVIK_NOTIFY_TARGET* window);        /* 19 */
TARVIK_API int32_t tarvik_i2c_set_response_data(TARVIK_HANDLE handle, int32_t length,
                                                const uint8_t* data);                /* 20 */
/* kHz 1-12000; *actual receives the clock the adapter made (0xFFFF when it refused). */
TARVIK_API int32_t tarvik_spi_set_freq(TARVIK_HANDLE handle, int32_t mode, int32_t kHz,
                                       uint16_t* actual);                            /* 21 */
/* Full duplex: length bytes of send out, the bytes clocked in at the same time into
 * receive; flags 1 for the programmer's transfers. */
TARVIK_API int32_t tarvik_spi_transmit_master(TARVIK_HANDLE handle, int32_t flags,
                                              uint16_t length, const uint8_t* send,
                                              uint8_t* receive);                     /* 22 */
TARVIK_API int32_t tarvik_spi_transmit_slave(TARVIK_HANDLE handle, int32_t deliveryMode,
                                             TARVIK_SLAVE_CALLBACK callback,
                                             const TARVIK_NOTIFY_TARGET* window);    /* 23 */
TARVIK_API int32_t tarvik_spi_set_response_data(TARVIK_HANDLE handle, int32_t length,
                                                const uint8_t* data);                /* 24 */
/* The adapter's own configuration EEPROM, from address 0. */
TARVIK_API int32_t tarvik_eeprom_read(TARVIK_HANDLE handle, int32_t length,
                                      uint8_t* buffer);                              /* 25 */
TARVIK_API int32_t tarvik_eeprom_write(TARVIK_HANDLE handle, int32_t length,
                                       const uint8_t* buffer);                       /* 26 */
TARVIK_API int32_t tarvik_change_firmup_mode(TARVIK_HANDLE handle);                  /* 27 */
TARVIK_API int32_t tarvik_debug_pic_read(TARVIK_HANDLE handle, int32_t reg,
                                         uint8_t* value2);                           /* 28 */
TARVIK_API int32_t tarvik_debug_pic_write(TARVIK_HANDLE handle, int32_t reg,
                                          int32_t value);                            /* 29 */
/* kHz 47-1000. */
TARVIK_API int32_t tarvik_i2c_set_freq_ex(TARVIK_HANDLE handle, int32_t kHz,
                                          uint16_t* actual);                         /* 30 */
/* Microseconds between bus commands. */
TARVIK_API int32_t tarvik_set_interval(TARVIK_HANDLE handle, int32_t interval);      /* 31 */
/* flags bit 2: one register-address byte first, bits 2 and 3: two (high first). */
TARVIK_API int32_t tarvik_i2c_read_master_ex(TARVIK_HANDLE handle, int32_t slave,
                                             int32_t registerAddress, int32_t flags,
                                             int32_t length, uint8_t* buffer);       /* 32 */
/* As tarvik_spi_transmit_master, with slave select kept asserted afterwards. */
TARVIK_API int32_t tarvik_spi_transmit_master_hold_ss(TARVIK_HANDLE handle, int32_t flags,
                                                      uint16_t length, const uint8_t* send,
                                                      uint8_t* receive);             /* 33 */

#ifdef __cplusplus
}
#endif

#endif /* TARVIKAPI_H */
