// SPDX-License-Identifier: MIT
/* KORTARVIK2: host library of the KOR-TARVIK2 USB-to-SPI/I2C adapter.
 *
 * Plain C exports. Every per-unit function takes the unit number (0-255, the low byte of
 * the argument) first and returns a signed 32-bit result, 0 on success.
 *
 * Unit 0 is the first adapter found; units 1-255 are the adapters named by serial number
 * in the per-user settings file (values "UnitID001" ... "UnitID255"). Where any unit is so
 * named, every unit keeps the adapter it found when the library was loaded (by its USB
 * serial number, unit 0 included): an adapter unplugged later fails its own unit alone.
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

/* ---- Command exports ----
 *
 * Each sends one library command block (a few for the long transfers) and reads the
 * adapter's response: 0 = success; the adapter's status byte (TARVIK2_ST_...) when it
 * reports a failure; TARVIK2_NO_RESPONSE when the response block lacks its mark; the
 * transfer's failure (TARVIK2_E_NO_ADAPTER, _BULK_WRITE, _BULK_READ, _REPORT); and
 * TARVIK2_E_ARGUMENT for a null record, a null data pointer with a non-zero length, or a
 * length out of range. Output pointers may be null (that output is skipped); outputs are
 * written also after a failure (then zeros or the failure response's bytes). No caller
 * buffer is read or written beyond the length it was given. Multi-byte values travel
 * most significant byte first unless stated. The adapter runs each block as it arrives
 * (mode 0, tarvik2_set_mode). */

/* An I2C transfer: target = slave address and flags (bits 15-8 and 7-0 go to the command's
 * bytes 4 and 5), control = transfer control bits (read: bits 4-6 the number of
 * register-address bytes, bits 2-3 the bus mode, bit 1 set), extra = further control bits,
 * subaddress = the register-address bytes in sending order, length = data bytes, data =
 * the data (read: room for length bytes; write: length bytes). */
typedef struct {
  uint32_t target;
  uint32_t control;
  uint32_t extra;
  uint32_t subaddress;
  uint32_t length;
  void* data;
} TARVIK2_I2C_TRANSFER;

/* An SPI transfer: flags = byte 4 of the transfer command (bits 0-1 bus width, bit 4 discard
 * what is clocked in, bit 5 release chip select after it), wordBits = bits per word; the
 * sendLength bytes of sendData go out first, then receiveLength more bytes are clocked in. */
typedef struct {
  uint32_t flags;
  uint32_t wordBits;
  uint32_t sendLength;
  uint32_t receiveLength;
  const void* sendData;
  void* receiveData;
} TARVIK2_SPI_TRANSFER;

/* Raw I2C bytes (command 0x4D). */
typedef struct {
  uint32_t flags;
  uint32_t mode;
  uint32_t length;
  const void* data;
} TARVIK2_I2C_SEND;

/* -- I2C -- */
TARVIK2_API int32_t tarvik2_i2c_pullup(int32_t unit, int32_t value);
TARVIK2_API int32_t tarvik2_i2c_bus_reset(int32_t unit);
TARVIK2_API int32_t tarvik2_i2c_set_freq(int32_t unit, uint32_t hertz);
/* The requested and the actual I2C clock in Hz. */
TARVIK2_API int32_t tarvik2_i2c_get_freq_ex(int32_t unit, uint32_t* requested, uint32_t* actual);
/* Reads record->length bytes into record->data; any length, in as many blocks as it takes. */
TARVIK2_API int32_t tarvik2_i2c_read_master(int32_t unit, TARVIK2_I2C_TRANSFER* record);
/* Writes record->length bytes of record->data (data null: zeros). */
TARVIK2_API int32_t tarvik2_i2c_write_master(int32_t unit, const TARVIK2_I2C_TRANSFER* record);
/* A write (typically the register address) and a read in one program. */
TARVIK2_API int32_t tarvik2_i2c_read_master_ex(int32_t unit, const TARVIK2_I2C_TRANSFER* write,
                                               TARVIK2_I2C_TRANSFER* read);
TARVIK2_API int32_t tarvik2_i2c_slave_start(int32_t unit);
TARVIK2_API int32_t tarvik2_i2c_slave_end(int32_t unit);
/* out (40 bytes): u16 at 0, bytes 2-12 flag fields, six u32 at 16-36 (native order). */
TARVIK2_API int32_t tarvik2_i2c_read_slave_config(int32_t unit, int32_t value, void* out40);
/* record: ten 32-bit fields. */
TARVIK2_API int32_t tarvik2_i2c_write_slave_config(int32_t unit, int32_t value,
                                                   const uint32_t* record10);
/* length: 0-65535 bytes of the slave buffer from address into out. */
TARVIK2_API int32_t tarvik2_i2c_read_slave_data(int32_t unit, int32_t value, int32_t address,
                                                int32_t length, void* out);
TARVIK2_API int32_t tarvik2_i2c_write_slave_data(int32_t unit, int32_t value, int32_t address,
                                                 int32_t length, const void* data);
TARVIK2_API int32_t tarvik2_i2c_send(int32_t unit, const TARVIK2_I2C_SEND* record);
TARVIK2_API int32_t tarvik2_i2c_reset_device(int32_t unit, int32_t value);
/* record: four 32-bit fields a, p, c, b (p the parameter byte, c the polling limit); the
 * result is written back into its bytes: byte 0 the address, u16 at 2 the attempts, byte 4
 * bit 0 acknowledged. */
TARVIK2_API int32_t tarvik2_i2c_acknowledge(int32_t unit, uint32_t* record4);
TARVIK2_API int32_t tarvik2_i2c_master_acknowledge(int32_t unit, uint32_t* record4);
/* out (9 bytes): u16 at 0 the master's slave address, bytes 2, 4, 7, 8 its flags. */
TARVIK2_API int32_t tarvik2_i2c_read_master_config(int32_t unit, void* out9);
/* record: three 32-bit fields t (the slave address), u, v. */
TARVIK2_API int32_t tarvik2_i2c_write_master_config(int32_t unit, int32_t a, int32_t b,
                                                    int32_t c, const uint32_t* record3);
/* The master-data transfers address the slave set with tarvik2_i2c_write_master_config. */
TARVIK2_API int32_t tarvik2_i2c_read_master_data(int32_t unit, TARVIK2_I2C_TRANSFER* record);
/* Writes back into the record's first bytes: u16 at 0 the bytes acknowledged, byte 2 bit 0
 * acknowledged. */
TARVIK2_API int32_t tarvik2_i2c_write_master_data(int32_t unit, TARVIK2_I2C_TRANSFER* record);

/* -- SPI -- */
/* record: config (clock options), frequency in Hz. */
TARVIK2_API int32_t tarvik2_spi_set_freq(int32_t unit, const uint32_t* record2);
/* out (8 bytes): bytes 0-3 the options, u32 at 4 the clock in Hz. */
TARVIK2_API int32_t tarvik2_spi_get_freq(int32_t unit, void* out8);
TARVIK2_API int32_t tarvik2_spi_get_freq_ex(int32_t unit, uint32_t* requested, uint32_t* actual);
TARVIK2_API int32_t tarvik2_spi_slave_start(int32_t unit);
TARVIK2_API int32_t tarvik2_spi_slave_end(int32_t unit);
TARVIK2_API int32_t tarvik2_spi_read_slave_config(int32_t unit, int32_t value, void* out44);
/* record: eleven 32-bit fields. */
TARVIK2_API int32_t tarvik2_spi_write_slave_config(int32_t unit, int32_t value,
                                                   const uint32_t* record11);
TARVIK2_API int32_t tarvik2_spi_read_slave_data(int32_t unit, int32_t value, int32_t address,
                                                int32_t length, void* out);
TARVIK2_API int32_t tarvik2_spi_write_slave_data(int32_t unit, int32_t value, int32_t address,
                                                 int32_t length, const void* data);
TARVIK2_API int32_t tarvik2_spi_read_slave_status(int32_t unit, uint8_t* out1, uint8_t* out2,
                                                  uint8_t* out3, uint8_t* out4);
TARVIK2_API int32_t tarvik2_spi_write_slave_status(int32_t unit, int32_t a, int32_t first,
                                                   int32_t b, int32_t second);
TARVIK2_API int32_t tarvik2_spi_get_slave_select(int32_t unit, uint8_t* out1, uint8_t* out2);
TARVIK2_API int32_t tarvik2_spi_set_slave_select(int32_t unit, int32_t first, int32_t second);
/* out (5 bytes): byte 0 the bus width, byte 4 the second configuration byte. */
TARVIK2_API int32_t tarvik2_spi_read_master_config(int32_t unit, void* out5);
/* config: 5 bytes, bytes 0 and 4 are sent. */
TARVIK2_API int32_t tarvik2_spi_write_master_config(int32_t unit, int32_t a, int32_t b,
                                                    const void* config5);
/* Full duplex: receiveLength bytes of what is clocked in while sending into receiveData. */
TARVIK2_API int32_t tarvik2_spi_transmit(int32_t unit, TARVIK2_SPI_TRANSFER* record);
/* sendLength bytes out, then receiveLength more clocked in; receiveData receives the first
 * receiveLength bytes clocked in (those received while sending come first). Any lengths, in
 * as many blocks as it takes. */
TARVIK2_API int32_t tarvik2_spi_transmit_master(int32_t unit, TARVIK2_SPI_TRANSFER* record);
/* Programs data->sendLength bytes of data->sendData into a serial Flash from address 0, page
 * by page (256 bytes, 3-byte addresses): before each page command's bytes (typically write
 * enable), then page program 0x02 (quad: 0x32, the data on four lines), then the adapter
 * polls the status register: statusOpcode, busyMask, readyValue, timeout (polls). The data
 * transfers should discard what is clocked in (flags bit 4). Stops at the first page that
 * fails with its status. */
TARVIK2_API int32_t tarvik2_spi_transmit_master_fast(int32_t unit,
                                                     const TARVIK2_SPI_TRANSFER* command,
                                                     const TARVIK2_SPI_TRANSFER* data,
                                                     int32_t statusOpcode, int32_t busyMask,
                                                     int32_t readyValue, int32_t timeout);
TARVIK2_API int32_t tarvik2_spi_transmit_master_quad_fast(int32_t unit,
                                                          const TARVIK2_SPI_TRANSFER* command,
                                                          const TARVIK2_SPI_TRANSFER* data,
                                                          int32_t statusOpcode,
                                                          int32_t busyMask, int32_t readyValue,
                                                          int32_t timeout);

/* -- Device, digital I/O, registers, waits -- */
TARVIK2_API int32_t tarvik2_reset(int32_t unit);
TARVIK2_API int32_t tarvik2_get_fw_version(int32_t unit, uint8_t* out1, uint8_t* out2,
                                           uint8_t* out3, uint8_t* out4);
TARVIK2_API int32_t tarvik2_led_control(int32_t unit, int32_t value);
/* value: bit 0 target supply on, bits 1-3 voltage code (1 1.8 V, 2 2.5 V, 3 3.3 V, 4 5.0 V). */
TARVIK2_API int32_t tarvik2_power_control(int32_t unit, int32_t value);
/* value: bit 0 = 1 for I2C, 0 for SPI. */
TARVIK2_API int32_t tarvik2_mode_change(int32_t unit, int32_t value);
/* Pause after each bus transfer, in microseconds (low 16 bits). */
TARVIK2_API int32_t tarvik2_set_interval(int32_t unit, int32_t interval);
/* out (18 bytes): byte 0 board, 1 revision, u16 at 2 fastest SPI clock (MHz), u16 at 4
 * fastest I2C clock (kHz), u32 at 8 code buffer bytes, bytes 12-14 supply on, pull-ups on,
 * I2C mode, 15 voltage code, 16 code blocks, 17 response blocks. */
TARVIK2_API int32_t tarvik2_get_hw_info(int32_t unit, void* out18);
TARVIK2_API int32_t tarvik2_cmd_end(int32_t unit);
/* Sends nothing; reads the next response block the adapter has. */
TARVIK2_API int32_t tarvik2_cmd_pause(int32_t unit);
TARVIK2_API int32_t tarvik2_set_dio_mode(int32_t unit, int32_t m1, int32_t m2, int32_t m3,
                                         int32_t m4);
TARVIK2_API int32_t tarvik2_get_dio_mode(int32_t unit, uint8_t* out1, uint8_t* out2,
                                         uint8_t* out3, uint8_t* out4);
TARVIK2_API int32_t tarvik2_set_dio(int32_t unit, int32_t value);
TARVIK2_API int32_t tarvik2_get_dio(int32_t unit, uint8_t* out);
TARVIK2_API int32_t tarvik2_set_dio_chattering(int32_t unit, int32_t time);
TARVIK2_API int32_t tarvik2_get_dio_chattering(int32_t unit, uint16_t* out);
/* value: bits 7-0 the register number, 15-8 the value to write. */
TARVIK2_API int32_t tarvik2_set_reg(int32_t unit, const uint32_t* value);
/* record: byte 0 the register number; the u16 at offset 2, when non-zero, receives the
 * register's value. */
TARVIK2_API int32_t tarvik2_get_reg(int32_t unit, void* record4);
TARVIK2_API int32_t tarvik2_wait_process(int32_t unit, int32_t value);
TARVIK2_API int32_t tarvik2_wait_interrupt(int32_t unit, int32_t value);
/* The adapter reads an SPI status register (opcode s1) until (value AND s2, 0 meaning bit 0)
 * equals s3, at most timeout polls. Result: the status if non-zero, else the last status
 * value read. */
TARVIK2_API int32_t tarvik2_wait_readstatus(int32_t unit, int32_t s1, int32_t s2, int32_t s3,
                                            int32_t timeout);

/* -- Interrupt monitor --
 *
 * A thread per unit reads the adapter's interrupt reports and calls the callback registered
 * with tarvik2_init for each one: message TARVIK2_INTERRUPT_MESSAGE, wParam the unit's
 * device ordinal, lParam the first of these that the report carries (byte 0 bits, then byte
 * 1 bit 0):
 *   0x10000  bit 7 (alert; also a pending alert seen by an exchange)  - the monitor ends
 *   0x20000  bit 6      0x40000  bit 5      0x80000  bit 4 (program ended)
 *   0x100000 bit 3      0x200000 bit 2      0x400000 bit 0 (response ready)
 *   0x800000 byte 1 bit 0
 *   -2       the monitor's read could not be started                 - the monitor ends
 * A report without any of them ends the monitor silently. The callback runs on the
 * monitor's thread and must not block for long.
 *
 * A monitor and the exchanges on the same unit share one interrupt pipe: each report goes to
 * whichever reads it first. While a unit's monitor runs, RsBulkTransfer2 (which reads no
 * reports) works as always; RsBulkTransfer and the command exports on that unit may lose the
 * reports they follow to the monitor, and then end after the control time-out (10 s) with
 * TARVIK2_E_BULK_READ (-5) or TARVIK2_E_REPORT (-8) instead of waiting on. Stop the
 * monitor before such exchanges when their results matter. */
#define TARVIK2_INTERRUPT_MESSAGE 0x803Du
/* 0 = started (or the pending alert notified); TARVIK2_E_MONITOR_RUNNING. */
TARVIK2_API int32_t tarvik2_start_interrupt(int32_t unit);
/* Ends the unit's monitor (waits up to 10 s for it). Always 0. */
TARVIK2_API int32_t tarvik2_stop_interrupt(int32_t unit);
/* The last report any monitor received: min(length, 32) bytes. 0; -1 = buffer null. */
TARVIK2_API int32_t tarvik2_get_interrupt(void* buffer, int32_t length);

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
