// SPDX-License-Identifier: MIT
// The host side of the legacy adapter's wire: CDBs against bytes written out by hand from the
// adapter's command table, the sense mapping, the answers' layouts, and agreement with the
// firmware model's own definitions.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "sim/tarvik/FirmwareCommands.h"
#include "tarviklib/TarvikCommands.h"
#include "tarviklib/include/tarvikapi.h"

namespace {

using tarvik::Cdb;

std::vector<uint8_t> Bytes(const Cdb& cdb) {
  return std::vector<uint8_t>(cdb.bytes.begin(), cdb.bytes.begin() + cdb.length);
}

TEST(TarvikCommands, CdbsMatchTheCommandTable) {
  EXPECT_EQ(Bytes(tarvik::InquiryCdb()), (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
  // I2C read of 0x50, flags 2, 300 bytes, no register address.
  EXPECT_EQ(Bytes(tarvik::I2cReadCdb(0x50, 0x02, false, 0x1234, 300)),
            (std::vector<uint8_t>{0xEB, 0, 0x00, 0x50, 0x02, 0x00, 0x00, 0x01, 0x2C, 0}));
  // One register byte (flags bit 2): byte 5, byte 6 = 0.
  EXPECT_EQ(Bytes(tarvik::I2cReadCdb(0x50, 0x06, true, 0x1234, 4)),
            (std::vector<uint8_t>{0xEB, 0, 0x00, 0x50, 0x06, 0x34, 0x00, 0x00, 0x04, 0}));
  // Two register bytes (bits 2 and 3), high first.
  EXPECT_EQ(Bytes(tarvik::I2cReadCdb(0x50, 0x0E, true, 0x1234, 4)),
            (std::vector<uint8_t>{0xEB, 0, 0x00, 0x50, 0x0E, 0x12, 0x34, 0x00, 0x04, 0}));
  EXPECT_EQ(Bytes(tarvik::I2cWriteCdb(0x57, 0x00, 2)),
            (std::vector<uint8_t>{0xEC, 0, 0x00, 0x57, 0x00, 0, 0, 0x00, 0x02, 0}));
  EXPECT_EQ(Bytes(tarvik::SpiSendCdb(0x11, 255)),
            (std::vector<uint8_t>{0xF1, 0, 0x11, 0, 0, 0, 0, 0x00, 0xFF, 0}));
  EXPECT_EQ(Bytes(tarvik::SpiReceiveCdb(255)),
            (std::vector<uint8_t>{0xF2, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0}));
  EXPECT_EQ(tarvik::SpiSendCdb(1, 1).direction, chipwright::transport::scsi::DataDirection::Out);
  EXPECT_EQ(tarvik::SpiReceiveCdb(1).direction, chipwright::transport::scsi::DataDirection::In);
}

TEST(TarvikCommands, I2cClockOfTheModes) {
  EXPECT_EQ(tarvik::I2cClockOfMode(0, 0), 1000);
  EXPECT_EQ(tarvik::I2cClockOfMode(1, 0), 400);
  EXPECT_EQ(tarvik::I2cClockOfMode(2, 0), 100);
  EXPECT_EQ(tarvik::I2cClockOfMode(255, 333), 333);
}

TEST(TarvikCommands, SenseDataMapsToResults) {
  struct Case {
    uint8_t status, key, code, qualifier;
    std::size_t senseLength;
    int32_t result;
  } cases[] = {
      {0x00, 0, 0, 0, 0, 0},
      {0x02, 3, 0x80, 1, 18, -11},
      {0x02, 3, 0x80, 2, 18, -6},
      {0x02, 3, 0x80, 3, 18, -108},
      {0x02, 3, 0x80, 4, 18, -109},
      {0x02, 3, 0x80, 5, 18, -110},
      {0x02, 3, 0x80, 6, 18, -207},
      {0x02, 3, 0x80, 7, 18, -400},  // unknown qualifier
      {0x02, 3, 0x11, 5, 18, -400},  // medium error of another kind
      {0x02, 5, 0x20, 0, 18, -400},  // illegal request
      {0x02, 0, 0, 0, 0, -400},      // check condition without sense: not a success
  };
  for (const Case& c : cases) {
    chipwright::transport::scsi::Outcome o;
    o.status = c.status;
    o.sense[0] = 0x70;
    o.sense[2] = c.key;
    o.sense[12] = c.code;
    o.sense[13] = c.qualifier;
    o.senseLength = c.senseLength;
    EXPECT_EQ(tarvik::ResultOfOutcome(o), c.result) << "key " << int(c.key) << " q " << int(c.qualifier);
  }
  chipwright::transport::scsi::Outcome gone;
  gone.osError = ENODEV;
  EXPECT_EQ(tarvik::ResultOfOutcome(gone), ENODEV);
}

TEST(TarvikCommands, HardwareInformationLayout) {
  const uint8_t answer[8] = {0x03, 0x01, 0x90, 0x55, 0, 0, 0xFF, 0};
  const tarvik::HardwareInfo info = tarvik::ParseHardwareInfo(answer);
  EXPECT_EQ(info.flags, 0x02);
  EXPECT_EQ(info.supplyOn, 1);
  EXPECT_EQ(info.clockKhz, 400);
  EXPECT_EQ(info.voltage, 0x06);
}

TEST(TarvikCommands, ProductVersionText) {
  uint8_t major = 0, minor = 0;
  ASSERT_TRUE(tarvik::ParseProductVersion("1, 11, 0, 0", &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0x11);
  EXPECT_FALSE(tarvik::ParseProductVersion("", &major, &minor));
  EXPECT_FALSE(tarvik::ParseProductVersion("1.2.0.0", &major, &minor));
}

TEST(TarvikCommands, HostAndFirmwareAgreeOnTheCommandSet) {
  namespace fw = sim::tarvik_fw;
  const std::pair<uint8_t, uint8_t> pairs[] = {
      {tarvik::kOpFirmwareVersion, fw::kFirmwareVersion}, {tarvik::kOpLed, fw::kLed},
      {tarvik::kOpPower, fw::kPower}, {tarvik::kOpMode, fw::kMode},
      {tarvik::kOpHardwareInfo, fw::kHardwareInfo}, {tarvik::kOpInterval, fw::kInterval},
      {tarvik::kOpGpoWrite, fw::kGpoWrite}, {tarvik::kOpGpoRead, fw::kGpoRead},
      {tarvik::kOpI2cPullup, fw::kI2cPullup}, {tarvik::kOpI2cBusReset, fw::kI2cBusReset},
      {tarvik::kOpI2cClock, fw::kI2cClock}, {tarvik::kOpI2cRead, fw::kI2cRead},
      {tarvik::kOpI2cWrite, fw::kI2cWrite}, {tarvik::kOpI2cSlaveData, fw::kI2cSlaveData},
      {tarvik::kOpI2cResponseData, fw::kI2cResponseData},
      {tarvik::kOpI2cSlaveStatus, fw::kI2cSlaveStatus}, {tarvik::kOpSpiClock, fw::kSpiClock},
      {tarvik::kOpSpiSend, fw::kSpiSend}, {tarvik::kOpSpiReceive, fw::kSpiReceive},
      {tarvik::kOpSpiResponseData, fw::kSpiResponseData},
      {tarvik::kOpSpiSlaveData, fw::kSpiSlaveData}, {tarvik::kOpSpiSlaveStatus, fw::kSpiSlaveStatus},
      {tarvik::kOpEepromRead, fw::kEepromRead}, {tarvik::kOpEepromWrite, fw::kEepromWrite},
      {tarvik::kOpDebugRead, fw::kDebugRead}, {tarvik::kOpDebugWrite, fw::kDebugWrite},
      {tarvik::kOpFirmwareUpdate, fw::kFirmwareUpdate},
  };
  for (auto [host, firmware] : pairs) EXPECT_EQ(host, firmware);
  EXPECT_EQ(tarvik::kSpiHoldSelect, fw::kSpiHoldSelect);
  EXPECT_EQ(tarvik::kSlaveStatusLength, fw::kSlaveStatusLength);
  EXPECT_EQ(TARVIK_SLAVE_BUFFER_SIZE, static_cast<int>(fw::kSlaveBufferSize));
  EXPECT_LE(tarvik::kSpiPieceLength, fw::kSpiPhaseLimit);
}

}  // namespace
