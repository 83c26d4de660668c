/* KORTARVIK2: host library of the KOR-TARVIK2 USB-to-SPI/I2C adapter.
 *
 * Plain C exports. Every per-unit function takes the unit number (0-255, the low byte of
 * the argument) first and returns a signed 32-bit result, 0 on success.
 *
 * Unit 0 is the first adapter found; units 1-255 are the adapters named by serial number
 * in the per-user settings file (values "UnitID001" ... "UnitID255").
 */
#ifndef KORTARVIK2_H
#define KORTARVIK2_H

#include <stdint.h>

#if defined(KORTARVIK2_BUILD)
#define TARVIK2_API __attribute__((visibility("default")))
#else
#define TARVIK2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ----
 *
 * Every export returns a signed 32-bit result. The transfers and command exports return 0 or
 * one of the negative library codes below; the command exports return the adapter's status
 * byte (1-255) when the adapter reports a failure, and TARVIK2_NO_RESPONSE when nothing usable
 * came back. tarvik2_lock, tarvik2_unlock and tarvik2_reset_code have results of their own
 * (documented with them); positive values beyond 255 there are system error numbers. */
enum {
  TARVIK2_OK = 0,
  /* Library codes. */
  TARVIK2_E_NO_ADAPTER = -1,         /* no adapter for the unit */
  TARVIK2_E_UPDATE_INTERFACE = -2,   /* firmware-update mode: the interface cannot be used */
  TARVIK2_E_CONTROL = -3,            /* a control request was not accepted, failed or timed out */
  TARVIK2_E_BULK_WRITE = -4,         /* a command block could not be sent */
  TARVIK2_E_BULK_READ = -5,          /* a response block (or report) could not be read */
  TARVIK2_E_MONITOR_RUNNING = -6,    /* the unit's interrupt monitor runs already */
  TARVIK2_E_ARGUMENT = -7,           /* a length out of range or a required pointer is null */
  TARVIK2_E_REPORT = -8,             /* no interrupt report in time, or not 32 bytes */
  /* A response block that does not begin with its mark. */
  TARVIK2_NO_RESPONSE = 1,
  /* Adapter statuses (a response's status byte). */
  TARVIK2_ST_PARAMETER = 129,
  TARVIK2_ST_RECEIVE_TIMEOUT = 130,
  TARVIK2_ST_I2C_NO_ACK = 131,
  TARVIK2_ST_I2C_WRITE_COLLISION = 132,
  TARVIK2_ST_I2C_COMM_ERROR = 133,
  TARVIK2_ST_I2C_TIMEOUT = 134,
  TARVIK2_ST_I2C_NO_POWER = 135,
  TARVIK2_ST_SPI_TIMEOUT = 136,
  TARVIK2_ST_PACKET_COMMAND_NUMBER = 145, /* 145-151: faults of the command program */
  TARVIK2_ST_PACKET_REQUEST_NUMBER = 146,
  TARVIK2_ST_PACKET_SEQUENCE_NUMBER = 147,
  TARVIK2_ST_BRANCH_UNPAIRED = 148,
  TARVIK2_ST_BRANCH_NESTING = 149,
  TARVIK2_ST_COMMAND_NOT_IN_MODE = 150,
  TARVIK2_ST_PACKET_TOO_SHORT = 151,
  TARVIK2_ST_SPI_STATUS = 161,        /* 161-164: SPI faults */
  TARVIK2_ST_SPI_COMM_TIMEOUT = 162,
  TARVIK2_ST_SPI_NO_POWER = 163,
  TARVIK2_ST_SPI_PARAMETER = 164,
  TARVIK2_ST_BUFFER_OVERFLOW = 241,   /* 241-246: the error word of a report, bit by bit */
  TARVIK2_ST_USB_HEADER_INVALID = 242,
  TARVIK2_ST_USB_PACKET_NUMBER = 243,
  TARVIK2_ST_USB_SEND_TIMEOUT = 244,
  TARVIK2_ST_USB_PACKET_SIZE = 245,
  TARVIK2_ST_USB_RECEIVE_TIMEOUT = 246,
  /* tarvik2_reset_code: the reset was not confirmed within the wait. */
  TARVIK2_RESET_NOT_CONFIRMED = 258
};

/* Results of tarvik2_lock and tarvik2_unlock. */
enum {
  TARVIK2_LOCK_TAKEN = 0,
  TARVIK2_LOCK_HELD = 1,          /* tarvik2_unlock: this process holds no lock for the unit */
  TARVIK2_LOCK_CANNOT_CREATE = 2,
  TARVIK2_LOCK_NO_ADAPTER = 3,
  TARVIK2_LOCK_IN_USE = 4
};

/* Notification callback: takes the place of a window message. message is 0x803D for the
 * interrupt monitor; wParam and lParam carry the values documented with the monitor. */
typedef void (*TARVIK2_NOTIFY_CALLBACK)(void* context, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam);

/* Name of the exported version record (platform::FileVersionRecord). */
#define TARVIK2_VERSION_RECORD_SYMBOL "tarvik2_file_version"
/* File name the program binds by the normal library search. */
#define TARVIK2_LIBRARY_NAME "libKORTARVIK2.so"

/* ---- Units, lock and serial number ---- */

/* Registers the notification callback (may be null). Always 0. */
TARVIK2_API int32_t tarvik2_init(TARVIK2_NOTIFY_CALLBACK callback, void* context);
/* 0 = lock taken; 1 = held by someone else (or already by this process); 2 = the lock could
 * not be created; 3 = no adapter; 4 = this process is using the unit's adapter right now;
 * any other positive value = system error number. */
TARVIK2_API int32_t tarvik2_lock(int32_t unit);
/* 0 = released; 1 = this process holds no lock for the unit; other = system error number. */
TARVIK2_API int32_t tarvik2_unlock(int32_t unit);
/* The last five characters of the adapter's serial text. 0 = buffer filled; -1 = none. */
TARVIK2_API int32_t tarvik2_get_serial(int32_t unit, int32_t bufferSize, char* buffer);

/* ---- Raw USB transfers ---- */

/* Vendor control request; 0, -1 (no adapter), -3 (not accepted, failed or no answer in 10 s). */
TARVIK2_API int32_t RsControlTransfer(int32_t unit, int32_t requestType, int32_t request,
                                      int32_t value, int32_t index, int32_t length, void* data);
/* One command block out and/or one response block in; 0, -1, -4, -5. */
TARVIK2_API int32_t RsBulkTransfer2(int32_t unit, const void* out, int32_t outLength, void* in,
                                    int32_t inLength);
/* One command block out, the interrupt reports followed, one response block in. */
TARVIK2_API int32_t RsBulkTransfer(int32_t unit, const void* out, int32_t outLength, void* in,
                                   int32_t inLength);
/* One 32-byte interrupt report; 0, -1, -5, -8. */
TARVIK2_API int32_t RsInterruptTransferTimeOut(int32_t unit, void* buffer, int32_t length,
                                               int32_t timeoutMs);
TARVIK2_API int32_t RsInterruptTransfer(int32_t unit, void* buffer, int32_t length);
/* End a registered wait of the unit early. Always 0. */
TARVIK2_API int32_t RsBulkOutCancel(int32_t unit);
TARVIK2_API int32_t RsBulkInCancel(int32_t unit);
TARVIK2_API int32_t RsInterruptCancel(int32_t unit);
/* SCSI pass-through with data in: 1 = done, 0 = failed, -1 = no adapter. */
TARVIK2_API int32_t RsSpti_ExecDataIn(int32_t unit, const void* cdb, int32_t cdbLength,
                                      void* data, int32_t* length);
/* Requests to an adapter in firmware-update mode. */
TARVIK2_API int32_t RsDFUControlTransfer(int32_t unit, int32_t requestType, int32_t request,
                                         int32_t value, int32_t index, int32_t length,
                                         void* data);
TARVIK2_API int32_t RsDFUBusReset(int32_t unit);

/* ---- Vendor control requests ---- */

/* Resets the running program: 0 = reset confirmed, 258 = not confirmed within waitMs, or the
 * request's failure. */
TARVIK2_API int32_t tarvik2_reset_code(int32_t unit, int32_t waitMs);
TARVIK2_API int32_t tarvik2_execute_code(int32_t unit, const void* record16);
TARVIK2_API int32_t tarvik2_set_mode(int32_t unit, int32_t mode);
TARVIK2_API int32_t tarvik2_get_state_device(int32_t unit, void* out8);
TARVIK2_API int32_t tarvik2_get_buffer_size(int32_t unit, void* out8);
TARVIK2_API int32_t tarvik2_get_regist_value(int32_t unit, void* out24);
TARVIK2_API int32_t tarvik2_get_state_hw(int32_t unit, void* out16);
TARVIK2_API int32_t tarvik2_get_version_fw(int32_t unit, void* out16);
TARVIK2_API int32_t tarvik2_get_over_tick(int32_t unit, void* out48);
TARVIK2_API int32_t tarvik2_get_reset_status(int32_t unit, uint8_t* out1);
TARVIK2_API int32_t tarvik2_read_eeprom(int32_t unit, int32_t address, int32_t length, void* out);
TARVIK2_API int32_t tarvik2_write_eeprom(int32_t unit, int32_t address, int32_t length,
                                         const void* data);
TARVIK2_API int32_t tarvik2_read_cpu_memory(int32_t unit, uint32_t address, int32_t length,
                                            void* out);
TARVIK2_API int32_t tarvik2_write_cpu_memory(int32_t unit, uint32_t address, int32_t length,
                                             const void* data);
TARVIK2_API int32_t tarvik2_read_pld(int32_t unit, int32_t address, int32_t length, void* out);
TARVIK2_API int32_t tarvik2_write_pld(int32_t unit, int32_t address, int32_t length,
                                      const void* data);

/* ---- Simulator control (tests and tools; not part of the adapter's interface) ----
 *
 * Hands one request of the simulator's text control interface to the simulated adapters
 * that live inside this library ("list", "attach CONFIG", "stats SERIAL", "fault SERIAL
 * ITEM…", "unplug SERIAL", "read SERIAL ADDRESS LENGTH", …; the requests and replies are
 * described in sim/README.md). The reply, which begins with "ok" or "error:", is copied
 * into reply, cut to replySize - 1 bytes and always terminated (reply may be null).
 *
 * "attach CONFIG" plugs in the adapters of the configuration text CONFIG in place of the
 * simulated ones there were, and binds the units to them again as when the library was
 * loaded (unit 0, and the "UnitID%03d" values of the settings read at load). A library that
 * was loaded without a simulator configuration moves over to the simulated adapters.
 *
 * Result: the length of the whole reply in bytes (larger than or equal to replySize when it
 * was cut), or -1 when request is null. */
TARVIK2_API int32_t tarvik2_sim_control(const char* request, char* reply, int32_t replySize);

#ifdef __cplusplus
}
#endif

#endif /* KORTARVIK2_H */
