// SPDX-License-Identifier: MIT
// A small synchronous host for driving a simulated adapter through the USB transport
// interface: one control request, one bulk block or one interrupt report at a time, each
// with a time-out, and helpers that write command blocks field by field.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/tarvik2/SimTransport.h"
#include "transport/UsbTransport.h"

namespace simtest {

using chipwright::transport::usb::EndpointType;
using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;
using Bytes = std::vector<uint8_t>;

struct Result {
  TransferStatus status = TransferStatus::Error;
  Bytes data;
};

// Runs one transfer and waits for its completion.
inline Result RunTransfer(chipwright::transport::usb::Device& device, Transfer& t, Bytes& buffer) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  t.SetDataStage({buffer.data(), buffer.size()});
  t.onComplete = [&](Transfer&) {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  };
  Result r;
  if (!device.Submit(&t)) {
    r.status = TransferStatus::Error;
    return r;
  }
  std::unique_lock<std::mutex> lock(m);
  // The transport's own time-out ends the request; this bound only keeps a broken
  // simulator from hanging the test.
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
    lock.unlock();
    device.Cancel(&t);
    lock.lock();
    cv.wait(lock, [&] { return done; });
    ADD_FAILURE() << "transfer did not complete";
  }
  r.status = t.status;
  r.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(t.actualLength));
  return r;
}

class Host {
 public:
  explicit Host(const std::string& config) {
    std::string error;
    transport = sim::CreateSimulatedTransport(config, &error);
    EXPECT_TRUE(transport) << error;
    if (!transport) return;
    auto list = transport->Enumerate(false);
    EXPECT_FALSE(list.empty());
    if (list.empty()) return;
    device = transport->Open(list.front());
    EXPECT_TRUE(device);
  }

  Result ControlIn(uint8_t request, uint16_t length, uint16_t value = 0, uint16_t index = 0) {
    Transfer t;
    t.type = EndpointType::Control;
    t.endpoint = 0;
    SetSetup(&t, 0xC0, request, value, index, length);
    t.timeoutMs = 5000;
    Bytes buffer(length);
    return RunTransfer(*device, t, buffer);
  }

  Result ControlOut(uint8_t request, uint16_t value = 0, const Bytes& data = {},
                    uint16_t index = 0) {
    Transfer t;
    t.type = EndpointType::Control;
    t.endpoint = 0;
    SetSetup(&t, 0x40, request, value, index, static_cast<uint16_t>(data.size()));
    t.timeoutMs = 5000;
    Bytes buffer = data;
    return RunTransfer(*device, t, buffer);
  }

  Result BulkOut(const Bytes& block, unsigned timeoutMs = 5000) {
    Transfer t;
    t.type = EndpointType::Bulk;
    t.endpoint = chipwright::transport::usb::kEndpointBulkOut;
    t.timeoutMs = timeoutMs;
    Bytes buffer = block;
    return RunTransfer(*device, t, buffer);
  }

  Result BulkIn(std::size_t length = 16384, unsigned timeoutMs = 5000) {
    Transfer t;
    t.type = EndpointType::Bulk;
    t.endpoint = chipwright::transport::usb::kEndpointBulkIn;
    t.timeoutMs = timeoutMs;
    Bytes buffer(length);
    return RunTransfer(*device, t, buffer);
  }

  Result Report(unsigned timeoutMs = 5000, std::size_t length = 32) {
    Transfer t;
    t.type = EndpointType::Interrupt;
    t.endpoint = chipwright::transport::usb::kEndpointInterrupt;
    t.timeoutMs = timeoutMs;
    Bytes buffer(length);
    return RunTransfer(*device, t, buffer);
  }

  // Waits for the next report and returns its event byte (0xFF when none came).
  uint8_t NextEvents(unsigned timeoutMs = 5000) {
    Result r = Report(timeoutMs);
    if (r.status != TransferStatus::Completed || r.data.size() != 32) return 0xFF;
    return r.data[0];
  }

  std::unique_ptr<chipwright::transport::usb::Transport> transport;
  std::unique_ptr<chipwright::transport::usb::Device> device;

 private:
  static void SetSetup(Transfer* t, uint8_t type, uint8_t request, uint16_t value,
                       uint16_t index, uint16_t length) {
    t->setup[0] = type;
    t->setup[1] = request;
    t->setup[2] = static_cast<uint8_t>(value);
    t->setup[3] = static_cast<uint8_t>(value >> 8);
    t->setup[4] = static_cast<uint8_t>(index);
    t->setup[5] = static_cast<uint8_t>(index >> 8);
    t->setup[6] = static_cast<uint8_t>(length);
    t->setup[7] = static_cast<uint8_t>(length >> 8);
  }
};

// Commands written byte by byte, as the host software lays them out.
class Program {
 public:
  uint16_t Add(uint8_t opcode, uint8_t parameter, const Bytes& fields = {},
               const Bytes& data = {}) {
    uint16_t number = ++m_number;
    m_stream.push_back(static_cast<uint8_t>(number >> 8));
    m_stream.push_back(static_cast<uint8_t>(number));
    m_stream.push_back(opcode);
    m_stream.push_back(parameter);
    m_stream.insert(m_stream.end(), fields.begin(), fields.end());
    m_stream.insert(m_stream.end(), data.begin(), data.end());
    while (m_stream.size() % 4 != 0) m_stream.push_back(0);
    return number;
  }
  // 0x52: width, discard, end, receive length, sent bytes.
  uint16_t Spi(const Bytes& send, uint32_t receive, uint8_t flags = 0x20) {
    Bytes f = {flags, 8, 0, 0};
    Append32(&f, receive);
    Append32(&f, static_cast<uint32_t>(send.size()));
    return Add(0x52, 0, f, send);
  }
  uint16_t Power(bool on, uint8_t code = 3) {
    return Add(0x83, static_cast<uint8_t>((on ? 1 : 0) | (code << 1)));
  }
  uint16_t Mode(uint8_t interface) { return Add(0x84, interface); }
  uint16_t End() { return Add(0x87, 0); }
  // 0x5F with the host application's field order (least-significant first).
  // Polls until (status AND mask) = ready; mask 0 is the WIP bit.
  uint16_t WaitStatus(uint8_t rdsr, uint32_t polls, uint16_t intervalMs, uint8_t mask = 0,
                      uint8_t ready = 0) {
    Bytes f = {rdsr, mask, ready, 0};
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(polls >> (8 * i)));
    f.push_back(static_cast<uint8_t>(intervalMs));
    f.push_back(static_cast<uint8_t>(intervalMs >> 8));
    f.push_back(0);
    f.push_back(0);
    return Add(0x5F, 0, f);
  }
  uint16_t I2cRead(uint8_t address7, const Bytes& registerBytes, uint32_t length) {
    Bytes f = {0, address7, static_cast<uint8_t>((registerBytes.size() << 4) | 0x02), 0};
    for (std::size_t i = 0; i < 4; ++i) f.push_back(i < registerBytes.size() ? registerBytes[i] : 0);
    Append32(&f, length);
    return Add(0x43, 0, f);
  }
  uint16_t I2cWrite(uint8_t address7, const Bytes& data) {
    Bytes f = {0, address7, 0x02, 0};
    Append32(&f, static_cast<uint32_t>(data.size()));
    return Add(0x44, 0, f, data);
  }
  uint16_t I2cAck(uint8_t address7) {
    Bytes f = {0, address7, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0};
    return Add(0x4F, 0, f);
  }

  // The stream cut into 16384-byte command blocks (12-byte headers, at most 16372 bytes
  // of payload each); commands may straddle blocks.
  std::vector<Bytes> Blocks(std::size_t payloadPerBlock = 16372) const {
    std::vector<Bytes> blocks;
    uint32_t cumulative = 0;
    for (std::size_t off = 0; off < m_stream.size() || blocks.empty(); off += payloadPerBlock) {
      std::size_t n = std::min(payloadPerBlock, m_stream.size() - off);
      Bytes block(16384, 0);
      block[0] = 0xDA;
      block[2] = static_cast<uint8_t>(n >> 8);
      block[3] = static_cast<uint8_t>(n);
      cumulative += static_cast<uint32_t>(n);
      block[4] = static_cast<uint8_t>(cumulative >> 24);
      block[5] = static_cast<uint8_t>(cumulative >> 16);
      block[6] = static_cast<uint8_t>(cumulative >> 8);
      block[7] = static_cast<uint8_t>(cumulative);
      block[11] = static_cast<uint8_t>(blocks.size() + 1);
      std::memcpy(block.data() + 12, m_stream.data() + off, n);
      blocks.push_back(block);
      if (m_stream.empty()) break;
    }
    return blocks;
  }
  const Bytes& Stream() const { return m_stream; }

  static void Append32(Bytes* b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
  }

 private:
  uint16_t m_number = 0;
  Bytes m_stream;
};

inline uint16_t Be16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t Be32(const Bytes& b, std::size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
         (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// Runs a program the way the host application does: mode 1, upload while there is room,
// execute, follow the reports, drain. Returns the payload of every response block in order.
struct RunOutcome {
  std::vector<Bytes> blocks;  // whole response blocks as received
  Bytes payload;              // their payloads joined
  std::vector<uint8_t> events;
  uint16_t errorWord = 0;
  bool ended = false;
  bool timedOut = false;
};

inline RunOutcome RunProgram(Host& host, const Program& program, unsigned reportTimeoutMs = 5000) {
  RunOutcome out;
  std::vector<Bytes> blocks = program.Blocks();
  host.ControlOut(0x03, 1);
  std::size_t next = 0;
  for (;;) {
    Result state = host.ControlIn(0x41, 8);
    if (state.data.size() != 8 || (state.data[0] & 0x04) || next >= blocks.size()) break;
    if (host.BulkOut(blocks[next]).status != TransferStatus::Completed) break;
    ++next;
  }
  Bytes record(16, 0);
  record[0] = 1;
  host.ControlOut(0x02, 0, record);
  auto readBlock = [&]() {
    Result r = host.BulkIn(16384);
    if (r.status == TransferStatus::Completed && !r.data.empty()) {
      out.blocks.push_back(r.data);
      if (r.data.size() >= 8 && r.data[0] == 0xDB) {
        std::size_t len = Be16(r.data, 2);
        out.payload.insert(out.payload.end(), r.data.begin() + 8,
                           r.data.begin() + 8 + static_cast<std::ptrdiff_t>(std::min(len, r.data.size() - 8)));
      }
    }
  };
  for (;;) {
    Result rep = host.Report(reportTimeoutMs);
    if (rep.status != TransferStatus::Completed) {
      out.timedOut = true;
      return out;
    }
    uint8_t ev = rep.data[0];
    out.events.push_back(ev);
    out.errorWord |= static_cast<uint16_t>(rep.data[12] | (rep.data[13] << 8));
    if (ev & 0x01) readBlock();
    if (ev & 0x10) {
      out.ended = true;
      break;
    }
    if ((ev & 0x08) && next < blocks.size()) {
      if (host.BulkOut(blocks[next]).status == TransferStatus::Completed) ++next;
    }
  }
  for (;;) {
    Result buf = host.ControlIn(0x42, 8);
    if (buf.data.size() != 8 || buf.data[2] == buf.data[3]) break;
    Result rep = host.Report(reportTimeoutMs);
    if (rep.status != TransferStatus::Completed) {
      out.timedOut = true;
      break;
    }
    out.events.push_back(rep.data[0]);
    if (rep.data[0] & 0x01) readBlock();
  }
  return out;
}


// One response of a joined payload: its head and, for the data-carrying ones, the data.
struct Response {
  uint16_t number = 0;
  uint8_t opcode = 0;
  uint8_t status = 0;
  Bytes fields;  // bytes after the 4-byte head (fixed-length responses)
  Bytes data;    // 0x43 and 0x52 data
  uint8_t trailerOpcode = 0, trailerStatus = 0;
};

// Splits a joined payload by the response length rules the host uses.
inline std::vector<Response> ParseResponses(const Bytes& payload) {
  static const std::set<uint8_t> twelve = {0x81, 0x71, 0x73, 0x49, 0x4F, 0x57, 0x5F, 0x91,
                                           0xC0, 0xC3, 0xC4, 0xE0, 0xE2, 0x75};
  std::vector<Response> out;
  std::size_t at = 0;
  while (at + 4 <= payload.size()) {
    Response r;
    r.number = Be16(payload, at);
    r.opcode = payload[at + 2];
    r.status = payload[at + 3];
    std::size_t length;
    if (r.opcode == 0x43 || r.opcode == 0x52) {
      std::size_t head = r.opcode == 0x43 ? 16 : 12;
      uint32_t l = Be32(payload, at + (r.opcode == 0x43 ? 12 : 8));
      length = head + ((l + 3) & ~3u) + 4;
      if (at + length > payload.size()) break;
      r.data.assign(payload.begin() + static_cast<std::ptrdiff_t>(at + head),
                    payload.begin() + static_cast<std::ptrdiff_t>(at + head + l));
      r.trailerOpcode = payload[at + length - 4];
      r.trailerStatus = payload[at + length - 3];
    } else {
      length = r.opcode == 0x51 ? 16 : r.opcode == 0x86 ? 24 : twelve.count(r.opcode) ? 12 : 8;
      if (at + length > payload.size()) break;
      r.fields.assign(payload.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      payload.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(r);
    at += length;
  }
  return out;
}

// Runs a program and returns its responses (empty when it did not end).
inline std::vector<Response> RunAndParse(Host& host, const Program& program) {
  RunOutcome out = RunProgram(host, program);
  EXPECT_TRUE(out.ended);
  return ParseResponses(out.payload);
}

inline const Response* FindResponse(const std::vector<Response>& responses, uint16_t number) {
  for (const Response& r : responses) {
    if (r.number == number) return &r;
  }
  return nullptr;
}

}  // namespace simtest
