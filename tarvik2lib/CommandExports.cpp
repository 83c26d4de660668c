// SPDX-License-Identifier: MIT
// The command exports of libKORTARVIK2.so: I2C, SPI, device, digital I/O, registers and
// waits. Each builds its command here (offsets are command offsets: the block carries
// command byte n at byte n + 12) and reads its outputs from the response blocks (offsets
// from the start of the first block: the first response's fields start at byte 12, its
// first field after the head at byte 16).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/ByteOrder.h"
#include "tarvik2lib/CommandExports.h"
#include "tarvik2lib/ExportGuard.h"
#include "tarvik2lib/Library.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "wire/Tarvik2Wire.h"

using tarvik2::CommandPacket;
using tarvik2::CommandRun;
using tarvik2::DataStream;
using tarvik2::FixedStream;
using tarvik2::Library;
namespace wire = chipwright::wire;

namespace {

using platform::StoreBe16;
using platform::StoreBe32;

constexpr std::size_t kHead = wire::command::kFields;  // fixed part of a command without fields
// Response block offset of the first response's first field after its 4-byte head.
constexpr std::size_t kField = wire::response_block::kHeaderSize + wire::response::kStatus + 1;
// The longest data a caller may hand over in one call.
constexpr uint32_t kMaxLength = 0x7FFFFFF0u;

Library& Lib() { return Library::Instance(); }

// Fields of the caller's output records are in the caller's own byte order.
void StoreNative16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void StoreNative32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t LoadNative16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
using tarvik2::Guarded;
using tarvik2::Low8;
using tarvik2::Unit;

uint8_t OrBytes(uint32_t v) { return Low8(v | v >> 8 | v >> 16 | v >> 24); }

// Runs work under apiLock; an allocation that fails (a huge length) is an argument out of
// range, and no exception leaves the library. The block-number word is 1 again afterwards.
template <typename Work>
int32_t Export(Work&& work) noexcept {
  return Guarded(TARVIK2_E_ARGUMENT, [&] {
    std::lock_guard<std::mutex> lock(Lib().ApiLock());
    struct ResetBlockNumber {
      ~ResetBlockNumber() { Lib().BlockNumber() = 1; }
    } reset;
    return work();
  });
}

// One command without fields or data that answers with a fixed response.
int32_t Simple(int32_t unit, uint8_t opcode, uint8_t parameter = 0) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(opcode, parameter, kHead);
    CommandRun run(packet, FixedStream(opcode));
    return run.Run(Lib(), Unit(unit));
  });
}

// One command whose fixed part is one 16-bit value (big-endian) at command byte 4.
int32_t Word(int32_t unit, uint8_t opcode, uint32_t value, uint8_t parameter = 0) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(opcode, parameter, kHead + 4);
    StoreBe16(c + 4, static_cast<uint16_t>(value));
    CommandRun run(packet, FixedStream(opcode));
    return run.Run(Lib(), Unit(unit));
  });
}

// A command without fields whose answer fills an output record of size bytes (when out is
// given; zeros where the answer has nothing).
template <std::size_t size, typename Fill>
int32_t Query(int32_t unit, uint8_t opcode, uint8_t parameter, void* out, Fill&& fill) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(opcode, parameter, kHead);
    CommandRun run(packet, FixedStream(opcode));
    int32_t r = run.Run(Lib(), Unit(unit));
    if (out) {
      uint8_t record[size] = {};
      fill(run, record);
      std::memcpy(out, record, size);
    }
    return r;
  });
}

void Put(uint8_t* out, uint8_t value) {
  if (out) *out = value;
}

// Four bytes of the response from byte 16 to four outputs.
int32_t FourBytes(int32_t unit, uint8_t opcode, uint8_t* o1, uint8_t* o2, uint8_t* o3,
                  uint8_t* o4) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(opcode, 0, kHead);
    CommandRun run(packet, FixedStream(opcode));
    int32_t r = run.Run(Lib(), Unit(unit));
    Put(o1, run.At(kField + 4));
    Put(o2, run.At(kField + 5));
    Put(o3, run.At(kField + 6));
    Put(o4, run.At(kField + 7));
    return r;
  });
}

// Two 32-bit values of the response (bytes 16-19, 20-23).
int32_t TwoWords(int32_t unit, uint8_t opcode, uint8_t parameter, uint32_t* o1, uint32_t* o2) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(opcode, parameter, kHead);
    CommandRun run(packet, FixedStream(opcode));
    int32_t r = run.Run(Lib(), Unit(unit));
    if (o1) *o1 = run.Be32(kField + 4);
    if (o2) *o2 = run.Be32(kField + 8);
    return r;
  });
}

// The I2C target bytes (command bytes 4-7) of a data command.
void PutI2cTarget(uint8_t* c, const TARVIK2_I2C_TRANSFER& record, bool read) {
  c[4] = Low8(record.target >> 8);
  c[5] = Low8(record.target);
  uint32_t control = record.control | record.target >> 16 | record.target >> 24;
  if (read) control |= record.control >> 16;
  c[6] = Low8(control);
  c[7] = Low8(((record.extra << 1) | (record.control >> 24)) << 3);
}

bool DataOk(const void* data, uint32_t length) { return data || length == 0; }

// The parameter byte of the two-flag SPI commands: 1 for a, 2 for b.
uint8_t TwoFlags(int32_t a, int32_t b) {
  return static_cast<uint8_t>((Low8(a) ? 1 : 0) | (Low8(b) ? 2 : 0));
}

// A slave-data read (0x49, 0x57): length bytes of the slave buffer from address.
int32_t ReadSlaveData(int32_t unit, uint8_t opcode, int32_t value, int32_t address,
                      int32_t length, void* out) {
  if (length < 0 || length > 0xFFFF) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(opcode, Low8(value), kHead + 4);
    StoreBe16(c + 4, static_cast<uint16_t>(address));
    StoreBe16(c + 6, static_cast<uint16_t>(length));
    CommandRun run(packet, DataStream(opcode, static_cast<std::size_t>(length)));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t trailer = run.DataResponse(0, opcode, out, static_cast<std::size_t>(length));
    return r == 0 ? trailer : r;
  });
}

int32_t WriteSlaveData(int32_t unit, uint8_t opcode, int32_t value, int32_t address,
                       int32_t length, const void* data) {
  if (length < 0 || length > 0xFFFF) return TARVIK2_E_ARGUMENT;
  if (!DataOk(data, static_cast<uint32_t>(length))) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(opcode, Low8(value), kHead + 4, data, static_cast<std::size_t>(length));
    StoreBe16(c + 4, static_cast<uint16_t>(address));
    StoreBe16(c + 6, static_cast<uint16_t>(length));
    CommandRun run(packet, FixedStream(opcode));
    return run.Run(Lib(), Unit(unit));
  });
}

// An I2C read (0x43) or master-data read (0xC2) of record->length bytes.
int32_t I2cRead(int32_t unit, uint8_t opcode, TARVIK2_I2C_TRANSFER* record) {
  if (!record || record->length > kMaxLength) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(opcode, 0, kHead + 12);
    if (opcode == wire::OP_I2C_READ) {
      PutI2cTarget(c, *record, true);
    } else {
      c[6] = Low8(record->target >> 24 | record->control);
    }
    StoreBe32(c + 8, record->subaddress);
    StoreBe32(c + 12, record->length);
    CommandRun run(packet, DataStream(opcode, record->length));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t trailer = run.DataResponse(0, opcode, record->data, record->length);
    return r == 0 ? trailer : r;
  });
}

}  // namespace

extern "C" {

// ---- I2C ----

TARVIK2_API int32_t tarvik2_i2c_pullup(int32_t unit, int32_t value) {
  return Simple(unit, wire::OP_I2C_PULLUP, Low8(value));
}

TARVIK2_API int32_t tarvik2_i2c_bus_reset(int32_t unit) {
  return Simple(unit, wire::OP_I2C_BUS_RESET);
}

TARVIK2_API int32_t tarvik2_i2c_set_freq(int32_t unit, uint32_t hertz) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_SET_FREQ, 0, kHead + 4);
    StoreBe32(c + 4, hertz);
    CommandRun run(packet, FixedStream(wire::OP_I2C_SET_FREQ));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_i2c_get_freq_ex(int32_t unit, uint32_t* requested, uint32_t* actual) {
  return TwoWords(unit, wire::OP_GET_FREQ_EX, 1, requested, actual);
}

TARVIK2_API int32_t tarvik2_i2c_read_master(int32_t unit, TARVIK2_I2C_TRANSFER* record) {
  return I2cRead(unit, wire::OP_I2C_READ, record);
}

TARVIK2_API int32_t tarvik2_i2c_write_master(int32_t unit, const TARVIK2_I2C_TRANSFER* record) {
  if (!record || record->length > kMaxLength) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_WRITE, 0, kHead + 8, record->data, record->length);
    PutI2cTarget(c, *record, false);
    StoreBe32(c + 8, record->length);
    CommandRun run(packet, FixedStream(wire::OP_I2C_WRITE));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_i2c_read_master_ex(int32_t unit, const TARVIK2_I2C_TRANSFER* write,
                                               TARVIK2_I2C_TRANSFER* read) {
  if (!write || !read || write->length > kMaxLength || read->length > kMaxLength)
    return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_WRITE, 0, kHead + 8, write->data, write->length);
    PutI2cTarget(c, *write, false);
    StoreBe32(c + 8, write->length);
    c = packet.Add(wire::OP_I2C_READ, 0, kHead + 12);
    PutI2cTarget(c, *read, true);
    StoreBe32(c + 8, read->subaddress);
    StoreBe32(c + 12, read->length);
    const std::size_t writeResponse = FixedStream(wire::OP_I2C_WRITE);
    CommandRun run(packet, writeResponse + DataStream(wire::OP_I2C_READ, read->length));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t trailer = run.DataResponse(writeResponse, wire::OP_I2C_READ, read->data,
                                       read->length);
    return r == 0 ? trailer : r;
  });
}

TARVIK2_API int32_t tarvik2_i2c_slave_start(int32_t unit) {
  return Simple(unit, wire::OP_I2C_SLAVE_START);
}

TARVIK2_API int32_t tarvik2_i2c_slave_end(int32_t unit) {
  return Simple(unit, wire::OP_I2C_SLAVE_END);
}

TARVIK2_API int32_t tarvik2_i2c_read_slave_config(int32_t unit, int32_t value, void* out40) {
  return Query<40>(unit, wire::OP_I2C_READ_SLAVE_CONFIG, Low8(value), out40,
                   [](const CommandRun& run, uint8_t* out) {
    const uint8_t a = run.At(kField + 2), b = run.At(kField + 3);
    StoreNative16(out, run.Be16(kField));
    out[2] = a & 0x01;
    out[3] = a & 0x0E;
    out[4] = a & 0x10;
    out[5] = a & 0x20;
    out[6] = b & 0x03;
    out[7] = b & 0x20;
    out[8] = b & 0x40;
    out[9] = b & 0x80;
    out[10] = run.At(kField + 4);
    out[11] = run.At(kField + 5);
    out[12] = run.At(kField + 6);
    for (std::size_t i = 0; i < 6; ++i)
      StoreNative32(out + 16 + 4 * i, run.Be32(kField + 8 + 4 * i));
  });
}

TARVIK2_API int32_t tarvik2_i2c_write_slave_config(int32_t unit, int32_t value,
                                                   const uint32_t* r) {
  if (!r) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_WRITE_SLAVE_CONFIG, 0, kHead + 32);
    StoreBe16(c + 4, static_cast<uint16_t>(r[0]));
    c[6] = Low8(r[1] >> 8 | r[1] | r[0] >> 24 | r[0] >> 16);
    c[7] = Low8(r[2] >> 8 | r[1] >> 24 | r[2] | static_cast<uint32_t>(value));
    c[8] = Low8(r[2] >> 16);
    c[9] = Low8(r[2] >> 24);
    c[10] = Low8(r[3]);
    for (std::size_t i = 0; i < 6; ++i) StoreBe32(c + 12 + 4 * i, r[4 + i]);
    CommandRun run(packet, FixedStream(wire::OP_I2C_WRITE_SLAVE_CONFIG));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_i2c_read_slave_data(int32_t unit, int32_t value, int32_t address,
                                                int32_t length, void* out) {
  return ReadSlaveData(unit, wire::OP_I2C_READ_SLAVE_DATA, value, address, length, out);
}

TARVIK2_API int32_t tarvik2_i2c_write_slave_data(int32_t unit, int32_t value, int32_t address,
                                                 int32_t length, const void* data) {
  return WriteSlaveData(unit, wire::OP_I2C_WRITE_SLAVE_DATA, value, address, length, data);
}

TARVIK2_API int32_t tarvik2_i2c_send(int32_t unit, const TARVIK2_I2C_SEND* record) {
  if (!record || record->length > kMaxLength || !DataOk(record->data, record->length))
    return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_SEND, 0, kHead + 8, record->data, record->length);
    const uint32_t flags = record->flags;
    c[4] = static_cast<uint8_t>(Low8(flags | flags >> 8 | flags >> 24) |
                                ((flags >> 16) & 0xFF ? wire::i2c::kSendFlagsValue : 0));
    c[5] = Low8((((record->mode >> 8) * 2) | record->mode) * 8);
    StoreBe32(c + 8, record->length);
    CommandRun run(packet, FixedStream(wire::OP_I2C_SEND));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_i2c_reset_device(int32_t unit, int32_t value) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(wire::OP_I2C_RESET_DEVICE, Low8(value), kHead + 8);
    CommandRun run(packet, FixedStream(wire::OP_I2C_RESET_DEVICE));
    return run.Run(Lib(), Unit(unit));
  });
}

namespace {

int32_t Acknowledge(int32_t unit, uint8_t opcode, uint32_t* record) {
  if (!record) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    const uint32_t a = record[0], p = record[1], limit = record[2], b = record[3];
    const bool withAddress = opcode == wire::OP_I2C_ACKNOWLEDGE;
    CommandPacket packet;
    uint8_t* c = packet.Add(opcode, withAddress ? Low8(p) : 0, kHead + 12);
    if (withAddress) {
      c[4] = Low8(a >> 24);
      c[5] = Low8(a >> 16);
    }
    StoreBe32(c + 8, limit);
    c[12] = Low8(b >> 8);
    c[13] = Low8(b);
    c[14] = Low8(b >> 16);
    CommandRun run(packet, FixedStream(opcode));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(record);
    bytes[0] = run.At(kField + 4);
    StoreNative16(bytes + 2, run.Be16(kField + 5));
    bytes[4] = run.At(kField + 7) & 0x01;
    return r;
  });
}

}  // namespace

TARVIK2_API int32_t tarvik2_i2c_acknowledge(int32_t unit, uint32_t* record4) {
  return Acknowledge(unit, wire::OP_I2C_ACKNOWLEDGE, record4);
}

TARVIK2_API int32_t tarvik2_i2c_master_acknowledge(int32_t unit, uint32_t* record4) {
  return Acknowledge(unit, wire::OP_I2C_MASTER_ACKNOWLEDGE, record4);
}

TARVIK2_API int32_t tarvik2_i2c_read_master_config(int32_t unit, void* out9) {
  return Query<9>(unit, wire::OP_I2C_READ_MASTER_CONFIG, 0, out9,
                   [](const CommandRun& run, uint8_t* out) {
    const uint8_t a = run.At(kField + 2), b = run.At(kField + 3);
    StoreNative16(out, run.Be16(kField));
    out[2] = a & 0x01;
    out[4] = a & 0x0C;
    out[7] = (b >> 3) & 0x01;
    out[8] = b >> 4;
  });
}

TARVIK2_API int32_t tarvik2_i2c_write_master_config(int32_t unit, int32_t a, int32_t b,
                                                    int32_t c3, const uint32_t* record3) {
  if (!record3) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    const uint32_t t = record3[0], u = record3[1], v = record3[2];
    CommandPacket packet;
    uint8_t* c = packet.Add(
        wire::OP_I2C_WRITE_MASTER_CONFIG,
        Low8(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) | static_cast<uint32_t>(c3) * 2) * 2),
        kHead + 4);
    StoreBe16(c + 4, static_cast<uint16_t>(t));
    c[6] = Low8(u | t >> 16);
    c[7] = Low8(((v * 2) | (u >> 24)) * 8);
    CommandRun run(packet, FixedStream(wire::OP_I2C_WRITE_MASTER_CONFIG));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_i2c_read_master_data(int32_t unit, TARVIK2_I2C_TRANSFER* record) {
  return I2cRead(unit, wire::OP_I2C_READ_MASTER_DATA, record);
}

TARVIK2_API int32_t tarvik2_i2c_write_master_data(int32_t unit, TARVIK2_I2C_TRANSFER* record) {
  if (!record || record->length > kMaxLength || !DataOk(record->data, record->length))
    return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_I2C_WRITE_MASTER_DATA, 0, kHead + 8, record->data,
                            record->length);
    c[6] = Low8(record->target >> 16 | record->control >> 8);
    StoreBe32(c + 8, record->length);
    CommandRun run(packet, FixedStream(wire::OP_I2C_WRITE_MASTER_DATA));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(record);
    StoreNative16(bytes, run.Be16(kField + 4));
    bytes[2] = run.At(kField + 6) & 0x01;
    return r;
  });
}

// ---- SPI ----

TARVIK2_API int32_t tarvik2_spi_set_freq(int32_t unit, const uint32_t* record2) {
  if (!record2) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_SET_FREQ, 0, kHead + 8);
    StoreBe32(c + 4, record2[1]);
    c[8] = OrBytes(record2[0]);
    CommandRun run(packet, FixedStream(wire::OP_SPI_SET_FREQ));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_spi_get_freq(int32_t unit, void* out8) {
  return Query<8>(unit, wire::OP_SPI_GET_FREQ, 0, out8,
                   [](const CommandRun& run, uint8_t* out) {
    const uint8_t options = run.At(kField + 8);
    out[0] = options & 0x03;
    out[1] = options & 0x04;
    out[2] = options & 0x10;
    out[3] = options & 0x20;
    StoreNative32(out + 4, run.Be32(kField + 4));
  });
}

TARVIK2_API int32_t tarvik2_spi_get_freq_ex(int32_t unit, uint32_t* requested, uint32_t* actual) {
  return TwoWords(unit, wire::OP_GET_FREQ_EX, 0, requested, actual);
}

TARVIK2_API int32_t tarvik2_spi_slave_start(int32_t unit) {
  return Simple(unit, wire::OP_SPI_SLAVE_START);
}

TARVIK2_API int32_t tarvik2_spi_slave_end(int32_t unit) {
  return Simple(unit, wire::OP_SPI_SLAVE_END);
}

TARVIK2_API int32_t tarvik2_spi_read_slave_config(int32_t unit, int32_t value, void* out44) {
  return Query<44>(unit, wire::OP_SPI_READ_SLAVE_CONFIG, Low8(value), out44,
                   [](const CommandRun& run, uint8_t* out) {
    const std::size_t f = kField + 4;  // response byte 16
    const uint8_t a = run.At(f), m = run.At(f + 24), n = run.At(f + 25);
    out[0] = a & 0x03;
    out[1] = a & 0x40;
    out[2] = a & 0x20;
    out[3] = a & 0x80;
    out[4] = run.At(f + 1);
    out[5] = run.At(f + 2);
    for (std::size_t i = 0; i < 19; ++i) out[6 + i] = run.At(f + 4 + i);
    out[25] = run.At(f + 23) & 0xC0;
    out[26] = m & 0x07;
    out[27] = m & 0x30;
    out[28] = m & 0x40;
    out[29] = m & 0x80;
    out[30] = n & 0x01;
    out[31] = n & 0x02;
    out[32] = n & 0x04;
    out[33] = n & 0x80;
    StoreNative32(out + 36, run.Be32(f + 28));
    StoreNative32(out + 40, run.Be32(f + 32));
  });
}

TARVIK2_API int32_t tarvik2_spi_write_slave_config(int32_t unit, int32_t value,
                                                   const uint32_t* r) {
  if (!r) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_WRITE_SLAVE_CONFIG, 0, kHead + 36);
    c[4] = Low8(r[0] >> 24 | r[0] >> 8 | r[0] >> 16 | static_cast<uint32_t>(value));
    c[5] = Low8(r[1]);
    c[6] = Low8(r[1] >> 8);
    c[8] = Low8(r[1] >> 16);
    c[9] = Low8(r[1] >> 24);
    for (std::size_t i = 0; i < 4; ++i) platform::StoreLe32(c + 10 + 4 * i, r[2 + i]);
    c[26] = Low8(r[6]);
    c[27] = Low8(r[6] >> 8);
    c[28] = Low8(r[7] >> 8 | r[7] | r[6] >> 24 | r[6] >> 16);
    c[29] = Low8(r[8] >> 8 | r[8] | r[7] >> 24 | r[7] >> 16);
    StoreBe32(c + 32, r[9]);
    StoreBe32(c + 36, r[10]);
    CommandRun run(packet, FixedStream(wire::OP_SPI_WRITE_SLAVE_CONFIG));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_spi_read_slave_data(int32_t unit, int32_t value, int32_t address,
                                                int32_t length, void* out) {
  return ReadSlaveData(unit, wire::OP_SPI_READ_SLAVE_DATA, value, address, length, out);
}

TARVIK2_API int32_t tarvik2_spi_write_slave_data(int32_t unit, int32_t value, int32_t address,
                                                 int32_t length, const void* data) {
  return WriteSlaveData(unit, wire::OP_SPI_WRITE_SLAVE_DATA, value, address, length, data);
}

TARVIK2_API int32_t tarvik2_spi_read_slave_status(int32_t unit, uint8_t* out1, uint8_t* out2,
                                                  uint8_t* out3, uint8_t* out4) {
  return FourBytes(unit, wire::OP_SPI_READ_SLAVE_STATUS, out1, out2, out3, out4);
}

TARVIK2_API int32_t tarvik2_spi_write_slave_status(int32_t unit, int32_t a, int32_t first,
                                                   int32_t b, int32_t second) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_WRITE_SLAVE_STATUS, TwoFlags(a, b), kHead + 4);
    c[4] = Low8(static_cast<uint32_t>(first));
    c[5] = Low8(static_cast<uint32_t>(second));
    CommandRun run(packet, FixedStream(wire::OP_SPI_WRITE_SLAVE_STATUS));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_spi_get_slave_select(int32_t unit, uint8_t* out1, uint8_t* out2) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(wire::OP_SPI_GET_SLAVE_SELECT, 0, kHead);
    CommandRun run(packet, FixedStream(wire::OP_SPI_GET_SLAVE_SELECT));
    int32_t r = run.Run(Lib(), Unit(unit));
    Put(out1, run.At(kField + 4));
    Put(out2, run.At(kField + 5));
    return r;
  });
}

TARVIK2_API int32_t tarvik2_spi_set_slave_select(int32_t unit, int32_t first, int32_t second) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_SET_SLAVE_SELECT, 0, kHead + 4);
    c[4] = Low8(static_cast<uint32_t>(first));
    c[5] = Low8(static_cast<uint32_t>(second));
    CommandRun run(packet, FixedStream(wire::OP_SPI_SET_SLAVE_SELECT));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_spi_read_master_config(int32_t unit, void* out5) {
  return Query<5>(unit, wire::OP_SPI_READ_MASTER_CONFIG, 0, out5,
                   [](const CommandRun& run, uint8_t* out) {
    out[0] = run.At(kField + 4) & 0x03;
    out[4] = run.At(kField + 5);
  });
}

TARVIK2_API int32_t tarvik2_spi_write_master_config(int32_t unit, int32_t a, int32_t b,
                                                    const void* config5) {
  if (!config5) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    const uint8_t* p = static_cast<const uint8_t*>(config5);
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_WRITE_MASTER_CONFIG, TwoFlags(a, b), kHead + 4);
    c[4] = p[0];
    c[5] = p[4];
    CommandRun run(packet, FixedStream(wire::OP_SPI_WRITE_MASTER_CONFIG));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_spi_transmit(int32_t unit, TARVIK2_SPI_TRANSFER* record) {
  if (!record || record->sendLength > kMaxLength || record->receiveLength > kMaxLength ||
      !DataOk(record->sendData, record->sendLength))
    return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_TRANSFER, 0, kHead + 12, record->sendData,
                            record->sendLength);
    c[4] = Low8(record->flags >> 8 | record->flags >> 16 | record->flags >> 24);
    StoreBe32(c + 8, record->receiveLength);
    StoreBe32(c + 12, record->sendLength);
    CommandRun run(packet, DataStream(wire::OP_SPI_TRANSFER, record->receiveLength));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t trailer = run.DataResponse(0, wire::OP_SPI_TRANSFER, record->receiveData,
                                       record->receiveLength);
    return r == 0 ? trailer : r;
  });
}

TARVIK2_API int32_t tarvik2_spi_transmit_master(int32_t unit, TARVIK2_SPI_TRANSFER* record) {
  if (!record || record->sendLength > kMaxLength || record->receiveLength > kMaxLength ||
      uint64_t{record->sendLength} + record->receiveLength > kMaxLength ||
      !DataOk(record->sendData, record->sendLength))
    return TARVIK2_E_ARGUMENT;
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SPI_TRANSMIT, 0, kHead + 12, record->sendData,
                            record->sendLength);
    c[4] = OrBytes(record->flags);
    c[5] = Low8(record->wordBits);
    StoreBe32(c + 8, record->receiveLength);
    StoreBe32(c + 12, record->sendLength);
    CommandRun run(packet,
                   DataStream(wire::OP_SPI_TRANSMIT, std::size_t{record->sendLength} +
                                                         record->receiveLength));
    int32_t r = run.Run(Lib(), Unit(unit));
    uint8_t trailer = run.DataResponse(0, wire::OP_SPI_TRANSMIT, record->receiveData,
                                       record->receiveLength);
    return r == 0 ? trailer : r;
  });
}

namespace {

// The batched page programs: pages of 256 bytes from address 0, each preceded by the
// caller's command (write enable) and followed by the adapter's status poll.
constexpr std::size_t kPageSize = 256;

// Stream length of the response of a 0x52 that sends sendLength bytes with these flags.
std::size_t TransmitStream(uint8_t flags, std::size_t sendLength) {
  const bool discard = (flags & wire::spi::kDiscard) != 0;
  return DataStream(wire::OP_SPI_TRANSMIT, discard ? 0 : sendLength);
}

int32_t PageProgram(int32_t unit, const TARVIK2_SPI_TRANSFER* command,
                    const TARVIK2_SPI_TRANSFER* data, int32_t statusOpcode, int32_t busyMask,
                    int32_t readyValue, int32_t timeout, bool quad) {
  if (!command || !data || !DataOk(command->sendData, command->sendLength) ||
      !DataOk(data->sendData, data->sendLength) || command->sendLength > kMaxLength ||
      data->sendLength > kMaxLength)
    return TARVIK2_E_ARGUMENT;
  const std::size_t total = data->sendLength;
  const std::size_t pages = (total + kPageSize - 1) / kPageSize;
  const uint8_t commandFlags = OrBytes(command->flags);
  const uint8_t dataFlags = OrBytes(data->flags);
  const uint8_t addressFlags = Low8(data->flags >> 8 | data->flags >> 24);
  const uint8_t programOpcode = quad ? 0x32 : 0x02;
  // What one page takes in a block and in the response stream, at most.
  const std::size_t transmit = kHead + 12;
  const std::size_t pageCode = transmit + wire::PaddedLength(command->sendLength) +
                               (quad ? transmit + 4 + transmit + kPageSize
                                     : transmit + 4 + kPageSize) +
                               wire::fixed_length::kWaitReadStatus;
  const std::size_t perPacket =
      std::min<std::size_t>(quad ? 48 : 50, wire::command_block::kMaxPayload / pageCode);
  if (perPacket == 0) return TARVIK2_E_ARGUMENT;

  return Export([&] {
    const uint8_t* source = static_cast<const uint8_t*>(data->sendData);
    uint16_t number = 1;
    for (std::size_t first = 0; first < pages; first += perPacket) {
      const std::size_t count = std::min(perPacket, pages - first);
      CommandPacket packet(number);
      std::size_t stream = 0;
      for (std::size_t page = first; page < first + count; ++page) {
        const std::size_t offset = page * kPageSize;
        const std::size_t length = std::min(kPageSize, total - offset);
        uint8_t* c = packet.Add(wire::OP_SPI_TRANSMIT, 0, transmit, command->sendData,
                                command->sendLength);
        c[4] = commandFlags;
        c[5] = Low8(command->wordBits);
        StoreBe32(c + 12, command->sendLength);
        stream += TransmitStream(commandFlags, command->sendLength);

        const uint8_t address[4] = {programOpcode, Low8(static_cast<uint32_t>(offset >> 16)),
                                    Low8(static_cast<uint32_t>(offset >> 8)),
                                    Low8(static_cast<uint32_t>(offset))};
        if (quad) {
          c = packet.Add(wire::OP_SPI_TRANSMIT, 0, transmit, address, sizeof address);
          c[4] = addressFlags;
          c[5] = Low8(data->wordBits);
          StoreBe32(c + 12, sizeof address);
          stream += TransmitStream(addressFlags, sizeof address);
          c = packet.Add(wire::OP_SPI_TRANSMIT, 0, transmit, source ? source + offset : nullptr,
                         length);
          c[4] = dataFlags;
          c[5] = Low8(data->wordBits);
          StoreBe32(c + 12, static_cast<uint32_t>(length));
          stream += TransmitStream(dataFlags, length);
        } else {
          c = packet.Add(wire::OP_SPI_TRANSMIT, 0, transmit, address, sizeof address);
          c[4] = dataFlags;
          c[5] = Low8(data->wordBits);
          StoreBe32(c + 12, static_cast<uint32_t>(sizeof address + length));
          uint8_t* bytes = packet.AddData(length);
          if (source) std::memcpy(bytes, source + offset, length);
          packet.Pad();
          stream += TransmitStream(dataFlags, sizeof address + length);
        }
        c = packet.Add(wire::OP_WAIT_READSTATUS, 0, wire::fixed_length::kWaitReadStatus);
        c[4] = Low8(static_cast<uint32_t>(statusOpcode));
        c[5] = Low8(static_cast<uint32_t>(busyMask));
        c[6] = Low8(static_cast<uint32_t>(readyValue));
        StoreBe32(c + 8, static_cast<uint32_t>(timeout));
        StoreBe16(c + 12, 10);
        stream += FixedStream(wire::OP_WAIT_READSTATUS);
      }
      number = packet.NextNumber();
      CommandRun run(packet, stream);
      int32_t r = run.Run(Lib(), Unit(unit));
      Lib().BlockNumber() += 1;
      if (r != 0) return r;
      // Every response in order: the first status that is not 0 (a transfer's trailer
      // status included) stops the programming.
      std::size_t at = 0;
      while (at < stream) {
        const uint8_t opcode = run.StreamByte(at + wire::response::kOpcode);
        const uint8_t status = run.StreamByte(at + wire::response::kStatus);
        if (status != 0) return static_cast<int32_t>(status);
        if (opcode == wire::OP_SPI_TRANSMIT) {
          const std::size_t length = run.DataLength(at, opcode);
          const uint8_t trailer = run.DataResponse(at, opcode, nullptr, 0);
          if (trailer != 0) return static_cast<int32_t>(trailer);
          at += DataStream(opcode, length);
        } else if (opcode == wire::OP_WAIT_READSTATUS) {
          at += FixedStream(opcode);
        } else {
          return static_cast<int32_t>(TARVIK2_NO_RESPONSE);
        }
      }
    }
    return 0;
  });
}

}  // namespace

TARVIK2_API int32_t tarvik2_spi_transmit_master_fast(int32_t unit,
                                                     const TARVIK2_SPI_TRANSFER* command,
                                                     const TARVIK2_SPI_TRANSFER* data,
                                                     int32_t statusOpcode, int32_t busyMask,
                                                     int32_t readyValue, int32_t timeout) {
  return PageProgram(unit, command, data, statusOpcode, busyMask, readyValue, timeout, false);
}

TARVIK2_API int32_t tarvik2_spi_transmit_master_quad_fast(int32_t unit,
                                                          const TARVIK2_SPI_TRANSFER* command,
                                                          const TARVIK2_SPI_TRANSFER* data,
                                                          int32_t statusOpcode,
                                                          int32_t busyMask, int32_t readyValue,
                                                          int32_t timeout) {
  return PageProgram(unit, command, data, statusOpcode, busyMask, readyValue, timeout, true);
}

// ---- Device ----

TARVIK2_API int32_t tarvik2_reset(int32_t unit) { return Simple(unit, wire::OP_RESET); }

TARVIK2_API int32_t tarvik2_get_fw_version(int32_t unit, uint8_t* out1, uint8_t* out2,
                                           uint8_t* out3, uint8_t* out4) {
  return FourBytes(unit, wire::OP_GET_FW_VERSION, out1, out2, out3, out4);
}

TARVIK2_API int32_t tarvik2_led_control(int32_t unit, int32_t value) {
  return Simple(unit, wire::OP_LED_CONTROL, Low8(static_cast<uint32_t>(value)));
}

TARVIK2_API int32_t tarvik2_power_control(int32_t unit, int32_t value) {
  return Simple(unit, wire::OP_POWER_CONTROL, Low8(static_cast<uint32_t>(value)));
}

TARVIK2_API int32_t tarvik2_mode_change(int32_t unit, int32_t value) {
  return Simple(unit, wire::OP_MODE_CHANGE, Low8(static_cast<uint32_t>(value)));
}

TARVIK2_API int32_t tarvik2_set_interval(int32_t unit, int32_t interval) {
  return Word(unit, wire::OP_SET_INTERVAL, static_cast<uint32_t>(interval));
}

TARVIK2_API int32_t tarvik2_get_hw_info(int32_t unit, void* out18) {
  return Query<18>(unit, wire::OP_GET_HW_INFO, 0, out18,
                   [](const CommandRun& run, uint8_t* out) {
    const std::size_t f = kField + 4;  // response byte 16
    const uint8_t state = run.At(f + 6), buffers = run.At(f + 7);
    out[0] = run.At(f);
    out[1] = run.At(f + 1);
    StoreNative16(out + 2, run.Be16(f + 2));
    StoreNative16(out + 4, run.Be16(f + 4));
    StoreNative32(out + 8, run.Be32(f + 8));
    out[12] = (state >> 1) & 1;
    out[13] = (state >> 2) & 1;
    out[14] = (state >> 3) & 1;
    out[15] = state >> 4;
    out[16] = buffers & 0x0F;
    out[17] = buffers >> 4;
  });
}

TARVIK2_API int32_t tarvik2_cmd_end(int32_t unit) { return Simple(unit, wire::OP_CMD_END); }

TARVIK2_API int32_t tarvik2_cmd_pause(int32_t unit) {
  return Export([&] {
    uint8_t response[wire::response_block::kHeaderSize + 8] = {};
    int32_t r = Lib().BulkTransfer(Unit(unit), nullptr, 0, response, sizeof response);
    if (r != 0) return r;
    if (response[wire::response_block::kMark] != wire::kResponseBlockMark)
      return static_cast<int32_t>(TARVIK2_NO_RESPONSE);
    return static_cast<int32_t>(response[wire::response_block::kFirstStatus]);
  });
}

TARVIK2_API int32_t tarvik2_set_dio_mode(int32_t unit, int32_t m1, int32_t m2, int32_t m3,
                                         int32_t m4) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_DIO_SET_MODE, 0x77, kHead + 4);
    c[4] = Low8(static_cast<uint32_t>(m1));
    c[5] = Low8(static_cast<uint32_t>(m2));
    c[6] = Low8(static_cast<uint32_t>(m3));
    c[7] = Low8(static_cast<uint32_t>(m4));
    CommandRun run(packet, FixedStream(wire::OP_DIO_SET_MODE));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_get_dio_mode(int32_t unit, uint8_t* out1, uint8_t* out2,
                                         uint8_t* out3, uint8_t* out4) {
  return FourBytes(unit, wire::OP_DIO_GET_MODE, out1, out2, out3, out4);
}

TARVIK2_API int32_t tarvik2_set_dio(int32_t unit, int32_t value) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_DIO_SET, 1, kHead + 4);
    c[4] = Low8(static_cast<uint32_t>(value));
    CommandRun run(packet, FixedStream(wire::OP_DIO_SET));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_get_dio(int32_t unit, uint8_t* out) {
  return FourBytes(unit, wire::OP_DIO_GET, out, nullptr, nullptr, nullptr);
}

TARVIK2_API int32_t tarvik2_set_dio_chattering(int32_t unit, int32_t time) {
  return Word(unit, wire::OP_DIO_SET_CHATTERING, static_cast<uint32_t>(time));
}

TARVIK2_API int32_t tarvik2_get_dio_chattering(int32_t unit, uint16_t* out) {
  return Export([&] {
    CommandPacket packet;
    packet.Add(wire::OP_DIO_GET_CHATTERING, 0, kHead);
    CommandRun run(packet, FixedStream(wire::OP_DIO_GET_CHATTERING));
    int32_t r = run.Run(Lib(), Unit(unit));
    if (out) *out = run.Be16(kField + 4);
    return r;
  });
}

TARVIK2_API int32_t tarvik2_set_reg(int32_t unit, const uint32_t* value) {
  if (!value) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    const uint32_t v = *value;
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_SET_REG, 0, kHead + 4);
    c[4] = Low8(v);
    c[5] = Low8(v >> 8);
    c[6] = Low8(v >> 24);
    c[7] = Low8(v >> 16);
    CommandRun run(packet, FixedStream(wire::OP_SET_REG));
    return run.Run(Lib(), Unit(unit));
  });
}

TARVIK2_API int32_t tarvik2_get_reg(int32_t unit, void* record4) {
  if (!record4) return TARVIK2_E_ARGUMENT;
  return Export([&] {
    uint8_t* record = static_cast<uint8_t*>(record4);
    // The register number travels in the parameter byte; the opcode stays.
    CommandPacket packet;
    packet.Add(wire::OP_GET_REG, record[0], kHead);
    CommandRun run(packet, FixedStream(wire::OP_GET_REG));
    int32_t r = run.Run(Lib(), Unit(unit));
    if (LoadNative16(record + 2) != 0)
      StoreNative16(record + 2, run.At(kField + 5));
    return r;
  });
}

TARVIK2_API int32_t tarvik2_wait_process(int32_t unit, int32_t value) {
  return Word(unit, wire::OP_WAIT_PROCESS, static_cast<uint32_t>(value));
}

TARVIK2_API int32_t tarvik2_wait_interrupt(int32_t unit, int32_t value) {
  return Word(unit, wire::OP_WAIT_INTERRUPT, static_cast<uint32_t>(value));
}

TARVIK2_API int32_t tarvik2_wait_readstatus(int32_t unit, int32_t s1, int32_t s2, int32_t s3,
                                            int32_t timeout) {
  return Export([&] {
    CommandPacket packet;
    uint8_t* c = packet.Add(wire::OP_WAIT_READSTATUS, 0, kHead + 12);
    c[4] = Low8(static_cast<uint32_t>(s1));
    c[5] = Low8(static_cast<uint32_t>(s2));
    c[6] = Low8(static_cast<uint32_t>(s3));
    StoreBe32(c + 8, static_cast<uint32_t>(timeout));
    StoreBe16(c + 12, 10);
    CommandRun run(packet, FixedStream(wire::OP_WAIT_READSTATUS));
    int32_t r = run.Run(Lib(), Unit(unit));
    return r != 0 ? r : static_cast<int32_t>(run.At(kField + 4));
  });
}

// ---- Interrupt monitor ----

TARVIK2_API int32_t tarvik2_start_interrupt(int32_t unit) {
  try {
    return Lib().StartInterrupt(Unit(unit));
  } catch (...) {
    return TARVIK2_E_NO_ADAPTER;
  }
}

TARVIK2_API int32_t tarvik2_stop_interrupt(int32_t unit) {
  try {
    return Lib().StopInterrupt(Unit(unit));
  } catch (...) {
    return 0;
  }
}

TARVIK2_API int32_t tarvik2_get_interrupt(void* buffer, int32_t length) {
  return Lib().GetInterrupt(buffer, Low8(static_cast<uint32_t>(length)));
}

}  // extern "C"
