// SPDX-License-Identifier: MIT
// The narrow interface between the tarvikapi library and whatever carries its SCSI commands
// to the legacy KOR-TARVIK adapter: SG_IO on a SCSI generic node for real adapters, the
// firmware model of the simulator, or a capture wrapped around either. The adapter takes one
// command (CDB) at a time with at most one data phase, and reports failures as CHECK
// CONDITION with fixed-format sense data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace chipwright::transport::scsi {

constexpr std::size_t kSenseLength = 18;
// Every command of the adapter must end within this time.
constexpr unsigned kCommandTimeoutMs = 10000;

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

enum class DataDirection : uint8_t { None, In, Out };

struct Command {
  std::span<const uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  // Out: the bytes sent; In: the room for up to in.size() bytes. Only the one of the
  // direction is used; None uses neither.
  std::span<const uint8_t> out;
  std::span<uint8_t> in;
  unsigned timeoutMs = kCommandTimeoutMs;

  // The length of the data phase.
  std::size_t Length() const {
    return direction == DataDirection::Out ? out.size()
           : direction == DataDirection::In ? in.size()
                                            : 0;
  }
  // A buffer that serves whichever direction the command has (set direction first): read
  // from for Out, filled for In.
  void SetDataPhase(std::span<uint8_t> data) {
    out = direction == DataDirection::Out ? data : std::span<uint8_t>();
    in = direction == DataDirection::In ? data : std::span<uint8_t>();
  }
};

struct Outcome {
  // errno of a request that did not reach the device or did not come back (time-out,
  // device gone); 0 when the device answered, whatever its status.
  int osError = 0;
  uint8_t status = kStatusGood;
  // Sense data of a CHECK CONDITION; senseLength 0 when the device gave none.
  uint8_t sense[kSenseLength] = {};
  std::size_t senseLength = 0;
  // Bytes of the data phase that did not move.
  std::size_t residual = 0;
};

// One opened device node. Execute runs one command synchronously on the caller's thread;
// calls on one device from several threads are carried out one after the other.
class Device {
 public:
  virtual ~Device() = default;
  // The node's name as it was opened ("/dev/sg2", "sim:KT-0001").
  virtual const std::string& Name() const = 0;
  virtual void Execute(const Command& command, Outcome* outcome) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Short name for messages: "sg", "simulator".
  virtual const char* Name() const = 0;
  // Opens the node of number n (the numbers the library tries are 1 to 9); null with
  // *osError when there is no such node or it cannot be opened.
  virtual std::unique_ptr<Device> Open(int number, int* osError) = 0;
};

// The INQUIRY identification of the legacy adapter: standard INQUIRY data whose vendor field
// (bytes 8-15) contains kAdapterVendor and whose product field (bytes 16-31) contains
// kAdapterProduct.
constexpr uint8_t kInquiryOpcode = 0x12;
constexpr std::size_t kInquiryLength = 36;
constexpr const char* kAdapterVendor = "VERAN";
constexpr const char* kAdapterProduct = "USB-SPI/I2C Cnv.";
inline bool IdentifiesAdapter(std::span<const uint8_t> inquiry) {
  if (inquiry.size() < kInquiryLength) return false;
  const std::string vendor(reinterpret_cast<const char*>(inquiry.data()) + 8, 8);
  const std::string product(reinterpret_cast<const char*>(inquiry.data()) + 16, 16);
  return vendor.find(kAdapterVendor) != std::string::npos &&
         product.find(kAdapterProduct) != std::string::npos;
}

}  // namespace chipwright::transport::scsi
