// SPDX-License-Identifier: MIT
// The routines of the legacy adapter KOR-TARVIK: one library call of tarvikapi per bus
// transfer, with the busy polls and acknowledge retries done here on the host. Each routine
// opens the adapter, configures it, moves the data chunk by chunk and always switches the
// target supply off and closes the adapter again. Where the part does not answer, the
// routine shows its own message and stores a code, so that the caller never reports success.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Language.h"
#include "control/AddressRules.h"
#include "control/Tarvik2Programs.h"
#include "control/TarvikControl.h"
#include "model/UserInterface.h"
#include "tarviklib/include/tarvikapi.h"

namespace chipwright {

namespace {

// Library arguments of the programmer's transfers.
constexpr int32_t kModeSpiMaster = 0;
constexpr int32_t kModeI2cMaster = 4;
constexpr int32_t kSpiClockMode = 1;
constexpr int32_t kSpiTransferFlags = 1;
constexpr int32_t kI2cAddressFlags = 0;  // the register address before a read: no stop
constexpr int32_t kI2cDataFlags = 2;     // page writes and reads: end with a stop
constexpr int32_t kPullupOn = 1;
constexpr int32_t kSupplyOff = 0;

// Host-side polling: tries and the wait between them.
constexpr int kBusyPollsAtStart = 5;
constexpr int kBusyPollsAfterPage = 5;
constexpr int kBusyPollsChipErase = 40000;   // about 400 s
constexpr int kBusyPollsSectorErase = 1000;
constexpr int kBusyPollsStatusWrite = 10;
// Before the part is switched out of its 4-byte mode, also after a failure or a stop: about 2 s.
constexpr int kBusyPollsBeforeLeaving = 200;
constexpr int kI2cAttempts = 5;
constexpr auto kPollWait = std::chrono::milliseconds(10);
constexpr uint8_t kStatusBusyBit = 0x01;

// The library's result when the adapter has gone away (unplugged, or its SCSI node removed):
// no later command can reach it, so waiting on the part any longer is pointless.
bool AdapterGone(int32_t result) { return result == ENODEV || result == ENXIO; }

// Chunks: the page, at most 8192 bytes below 100 kHz and 16384 bytes otherwise.
constexpr int32_t kSlowClockKhz = 100;
constexpr uint32_t kSlowChunkLimit = 8192;
constexpr uint32_t kChunkLimit = 16384;
// Room for the opcode and the address bytes in front of a chunk (four of them above 16 MiB).
constexpr uint32_t kHeadRoom = sizeof(SpiCommandHead::bytes);

// The parts of address types 6 and 7 reach the upper addresses in their 4-byte mode.
constexpr uint8_t kEnterFourByteMode = 0xB7;
constexpr uint8_t kExitFourByteMode = 0xE9;
constexpr uint8_t kWriteExtendedAddress = 0xC5;
constexpr uint8_t kJedecIdOpcode = 0x9F;
// AAI word program, and the bytes of one AAI sequence (WREN … WRDI).
constexpr uint8_t kAaiWordProgram = 0xAD;
constexpr uint32_t kLegacyAaiRun = 256;

constexpr const char* kReadNoAnswer = N_("読み出しエラー:\n\nEEPROM からの応答がありません。");
constexpr const char* kWriteNoAnswer = N_("書き込みエラー:\n\nEEPROM からの応答がありません。");
constexpr const char* kChipEraseNoAnswer = N_("書き込みエラー:\n\nSPIデバイス からの応答がありません。");
constexpr const char* kSectorEraseNoAnswer = N_("消去エラー:\n\nSPIデバイス からの応答がありません。");

uint32_t ChunkBytes(int32_t pageSize, int32_t clockKhz) {
  const uint32_t limit = clockKhz < kSlowClockKhz ? kSlowChunkLimit : kChunkLimit;
  return pageSize > 0 ? std::min<uint32_t>(static_cast<uint32_t>(pageSize), limit) : limit;
}

}  // namespace

int CTarvikControl::LegacyStoreFailure(int32_t code) {
  if (code != 0) m_result = code;
  return code;
}

bool CTarvikControl::LegacyStopped() {
  if (!m_legacyStopped) return false;
  m_result = RC_CANCELLED;
  return true;
}

void CTarvikControl::LegacyShowNoAnswer(const char* text, ResultCode code) {
  // Broken off by the user: no message about the part.
  if (LegacyStopped()) return;
  // The part is not to blame when the adapter itself went away; its own code says so.
  if (AdapterGone(m_result)) return;
  if (m_ui) m_ui->ShowMessage(text, kProgramCaption, MessageIcon::kNone);
  // A code for the failure, so that the caller does not report success; an earlier
  // failure's code is kept.
  if (m_result == RC_SUCCESS) m_result = code;
}

int CTarvikControl::LegacyOpen(bool i2c) {
  int32_t result = 0;
  const TARVIK_HANDLE handle = tarvik_open(&result);
  if (result != 0) {
    m_result = result;
    return 0;
  }
  m_handle = handle;
  const AdapterSettings& s = *m_settings;
  result = tarvik_power_control(m_handle, s.PowerLevel | s.PowerCtrl);
  if (result == 0) result = tarvik_mode_change(m_handle, i2c ? kModeI2cMaster : kModeSpiMaster, 0);
  if (result == 0) result = tarvik_set_interval(m_handle, i2c ? s.I2C_Interval : s.SPI_Interval);
  uint16_t actual = 0;
  if (i2c) {
    if (result == 0) result = tarvik_i2c_pullup(m_handle, kPullupOn);
    if (result == 0) result = tarvik_i2c_set_freq_ex(m_handle, s.I2C_Freq, &actual);
  } else if (result == 0) {
    result = tarvik_spi_set_freq(m_handle, kSpiClockMode, s.SPI_Freq, &actual);
  }
  if (result == 0) return 1;
  tarvik_power_control(m_handle, kSupplyOff);
  if (tarvik_close(m_handle) == 0) m_handle = 0;
  m_result = result;
  return 0;
}

void CTarvikControl::LegacyClose() {
  LegacyStoreFailure(tarvik_power_control(m_handle, kSupplyOff));
  if (LegacyStoreFailure(tarvik_close(m_handle)) == 0) m_handle = 0;
}

int32_t CTarvikControl::LegacySpiTransfer(const uint8_t* send, uint8_t* receive, uint32_t length) {
  return tarvik_spi_transmit_master(m_handle, kSpiTransferFlags, static_cast<uint16_t>(length),
                                    send, receive);
}

int32_t CTarvikControl::LegacySpiCommand(uint8_t opcode) {
  uint8_t received = 0;
  return LegacyStoreFailure(LegacySpiTransfer(&opcode, &received, 1));
}

int CTarvikControl::LegacyBusyPoll(int tries, bool evenWhenStopped) {
  return LegacyPollUntil(m_spiInstructions->rdsr, kStatusBusyBit, 0, tries, evenWhenStopped);
}

int CTarvikControl::LegacyChangePoll(int tries, bool evenWhenStopped) {
  // On a stack of dice WIP may show the first die ready while the addressed one still works.
  if (m_spiDevice->flagStatusRegister) {
    return LegacyPollUntil(kReadFlagStatus, kFlagStatusReady, kFlagStatusReady, tries,
                           evenWhenStopped);
  }
  return LegacyBusyPoll(tries, evenWhenStopped);
}

int CTarvikControl::LegacyPollUntil(uint8_t opcode, uint8_t mask, uint8_t ready, int tries,
                                    bool evenWhenStopped) {
  const uint8_t send[2] = {opcode, 0x00};
  for (;;) {
    if (m_legacyStopped && !evenWhenStopped) return 0;
    uint8_t receive[2] = {};
    const int32_t result = LegacySpiTransfer(send, receive, sizeof send);
    if (result != 0) {
      m_result = result;
      if (AdapterGone(result)) return 0;
    } else if ((receive[1] & mask) == ready) {
      return tries;
    }
    if (--tries <= 0) return 0;
    std::this_thread::sleep_for(kPollWait);
  }
}

// The failure bits of the flag status register stay set until cleared: cleared before the
// first program or erase and read after the last, one read tells whether any of them failed
// (a refused one is otherwise reported as done).
void CTarvikControl::LegacyClearFlagStatus() {
  if (m_spiDevice->flagStatusRegister) LegacySpiCommand(kClearFlagStatus);
}

bool CTarvikControl::LegacyFlagStatusFailed() {
  if (!m_spiDevice->flagStatusRegister) return false;
  const uint8_t send[2] = {kReadFlagStatus, 0x00};
  uint8_t receive[2] = {};
  const int32_t result = LegacySpiTransfer(send, receive, sizeof send);
  if (result != 0) {
    m_result = result;
    return true;
  }
  if (!FlagStatusShowsFailure(receive[1])) return false;
  m_result = RC_SPI_STATUS_ERROR;
  return true;
}

uint32_t CTarvikControl::LegacyChunk(bool i2c) const {
  return i2c ? ChunkBytes(m_i2cDevice->pageSize, m_settings->I2C_Freq)
             : ChunkBytes(m_spiDevice->pageSize, m_settings->SPI_Freq);
}

int CTarvikControl::LegacyOpenSpiReady(const char* noAnswer) {
  if (!LegacyOpen(false)) return 0;
  if (LegacyBusyPoll(kBusyPollsAtStart) != 0) return 1;
  LegacyShowNoAnswer(noAnswer, RC_SPI_TIMEOUT);
  LegacyClose();
  return 0;
}

void CTarvikControl::LegacyTakeChunk(DifferenceCounter* differences, uint32_t offset,
                                     const uint8_t* data, uint32_t length) {
  if (differences) differences->Add(data, m_data + offset, length);
  else std::memcpy(m_data + offset, data, length);
}

int CTarvikControl::LegacyAddressed(const std::function<int()>& commands) {
  if (!SpiNeedsFourByteMode(m_spiDevice->addressType)) return commands();
  int done = LegacyEnterFourByteMode() ? commands() : 0;
  if (!LegacyLeaveFourByteMode()) done = 0;
  return done;
}

bool CTarvikControl::LegacyEnterFourByteMode() {
  // Some parts take B7h only after a write enable; it does no harm on the others. A part that
  // did not get B7h would read the fourth address byte as data: nothing addressed follows.
  return LegacySpiCommand(m_spiInstructions->wren) == 0 && LegacySpiCommand(kEnterFourByteMode) == 0;
}

bool CTarvikControl::LegacyLeaveFourByteMode() {
  const ResultCode earlier = m_result;
  m_result = RC_SUCCESS;
  // A job that failed or was stopped in mid-program or mid-erase leaves the part busy, and a
  // busy part ignores the commands below.
  const bool ready = LegacyChangePoll(kBusyPollsBeforeLeaving, true) != 0;
  LegacySpiCommand(m_spiInstructions->wren);
  LegacySpiCommand(kExitFourByteMode);
  // Type 7 parts may come out of the 4-byte mode with the extended address register set,
  // which moves every 3-byte address into an upper bank: it is cleared.
  if (m_spiDevice->addressType == kSpiAddress4ModeClearEar) {
    static constexpr uint8_t kClearBank[2] = {kWriteExtendedAddress, 0x00};
    uint8_t receive[sizeof kClearBank] = {};
    LegacySpiCommand(m_spiInstructions->wren);
    LegacyStoreFailure(LegacySpiTransfer(kClearBank, receive, sizeof kClearBank));
  }
  if (!ready && m_result == RC_SUCCESS) m_result = RC_SPI_TIMEOUT;
  const bool left = m_result == RC_SUCCESS;
  if (earlier != RC_SUCCESS) m_result = earlier;
  return left;
}

int CTarvikControl::LegacySpiReadOrVerify(bool verify) {
  if (!LegacyOpenSpiReady(platform::Tr(kReadNoAnswer))) return 0;
  // A part without a page program is read in runs as long as a part with pages.
  const uint32_t chunk = ChunkBytes(static_cast<int32_t>(ReadChunkSize(*m_spiDevice)), m_settings->SPI_Freq);
  const ChunkPlan plan = PlanChunks(m_rangeStart, ImageExtent(*m_spiDevice), chunk);
  std::vector<uint8_t> send(chunk + kHeadRoom), receive(chunk + kHeadRoom);
  // A verify reads on after a difference, so that every difference is counted.
  DifferenceCounter differences(m_rangeStart);
  int done = LegacyAddressed([&] {
    for (uint32_t c = 0; c < plan.Count(); ++c) {
      if (LegacyStopped()) return 0;
      const uint32_t offset = plan.OffsetOf(c);
      const uint32_t n = plan.SizeOf(c);
      const SpiCommandHead head =
          MakeSpiCommandHead(m_spiDevice->addressType, m_spiInstructions->read, m_rangeStart + offset);
      std::fill(send.begin(), send.end(), 0x00);
      std::memcpy(send.data(), head.bytes, static_cast<std::size_t>(head.length));
      const int32_t result = LegacySpiTransfer(send.data(), receive.data(), head.length + n);
      if (result != 0) {
        m_result = result;
        return 0;
      }
      LegacyTakeChunk(verify ? &differences : nullptr, offset, receive.data() + head.length, n);
      m_progress = static_cast<int32_t>(offset + n);
    }
    return 1;
  });
  if (done && verify) done = VerifyOutcome(differences);
  // Leaving the 4-byte mode set the write enable latch.
  if (SpiNeedsFourByteMode(m_spiDevice->addressType)) LegacySpiCommand(m_spiInstructions->wrdi);
  LegacyClose();
  return done;
}

int CTarvikControl::LegacyByteProgram(uint32_t address, uint8_t value) {
  LegacySpiCommand(m_spiInstructions->wren);
  const SpiCommandHead head = MakeSpiCommandHead(m_spiDevice->addressType, m_spiInstructions->write, address);
  uint8_t send[kHeadRoom + 1] = {};
  uint8_t receive[sizeof send] = {};
  std::memcpy(send, head.bytes, static_cast<std::size_t>(head.length));
  send[head.length] = value;
  const int32_t result = LegacySpiTransfer(send, receive, static_cast<uint32_t>(head.length) + 1);
  if (result != 0) {
    m_result = result;
    return 0;
  }
  return LegacyWordDone();
}

int CTarvikControl::LegacyWordDone() {
  if (LegacyBusyPoll(kBusyPollsAfterPage) != 0) return 1;
  if (!AdapterGone(m_result)) LegacyShowNoAnswer(platform::Tr(kWriteNoAnswer), RC_SPI_TIMEOUT);
  return 0;
}

// The adapter's pause between bus commands is made at least the longest word program, so
// the status read after a word normally finds the part ready; a part still busy is polled
// until it is, and only then gets its next word. The host's poll thus never lets a word
// reach a busy part, and the pause keeps it from waiting a poll interval for each word.
int CTarvikControl::LegacyAaiProgram(const uint8_t* source) {
  const uint32_t extent = ImageExtent(*m_spiDevice);
  const ChunkPlan plan = PlanChunks(m_rangeStart, extent, kLegacyAaiRun);
  const int32_t interval = std::max<int32_t>(m_settings->SPI_Interval, kWordProgramMaxUs);
  if (LegacyStoreFailure(tarvik_set_interval(m_handle, interval)) != 0) return 0;
  for (uint32_t c = 0; c < plan.Count(); ++c) {
    if (LegacyStopped()) return 0;
    uint32_t address = m_rangeStart + plan.OffsetOf(c);
    const uint8_t* bytes = source + plan.OffsetOf(c);
    uint32_t size = plan.SizeOf(c);
    // AAI words start at even addresses: an odd first byte and an odd last one by 02h.
    if (address % 2 != 0) {
      if (!LegacyByteProgram(address, bytes[0])) return 0;
      ++address;
      ++bytes;
      --size;
    }
    const uint32_t words = size / 2;
    if (words > 0) {
      if (LegacySpiCommand(m_spiInstructions->wren) != 0) return 0;
      const SpiCommandHead head = MakeSpiCommandHead(m_spiDevice->addressType, kAaiWordProgram, address);
      uint8_t send[kHeadRoom + 2] = {};
      uint8_t receive[sizeof send] = {};
      std::memcpy(send, head.bytes, static_cast<std::size_t>(head.length));
      uint32_t length = static_cast<uint32_t>(head.length) + 2;
      for (uint32_t w = 0; w < words; ++w) {
        if (w == 1) {
          send[0] = kAaiWordProgram;
          length = 3;
        }
        send[length - 2] = bytes[2 * w];
        send[length - 1] = bytes[2 * w + 1];
        const int32_t result = LegacySpiTransfer(send, receive, length);
        if (result != 0) m_result = result;
        if (result != 0 || !LegacyWordDone()) {
          LegacySpiCommand(m_spiInstructions->wrdi);
          return 0;
        }
      }
      if (LegacySpiCommand(m_spiInstructions->wrdi) != 0) return 0;
    }
    if (size % 2 != 0 && !LegacyByteProgram(address + size - 1, bytes[size - 1])) return 0;
    m_progress = static_cast<int32_t>(plan.OffsetOf(c) + plan.SizeOf(c));
  }
  // Out of the AAI mode, ready and without the write enable, or a word went astray.
  const uint8_t send[2] = {m_spiInstructions->rdsr, 0x00};
  uint8_t receive[2] = {};
  if (LegacyStoreFailure(LegacySpiTransfer(send, receive, sizeof send)) != 0) return 0;
  if (EndStatusShowsFailure(EndCheck::kAaiStatus, receive[1])) {
    m_result = RC_SPI_STATUS_ERROR;
    return 0;
  }
  return LegacyStoreFailure(tarvik_set_interval(m_handle, m_settings->SPI_Interval)) == 0 ? 1 : 0;
}

int CTarvikControl::LegacySpiProgram(const uint8_t* source) {
  if (!LegacyOpenSpiReady(platform::Tr(kWriteNoAnswer))) return 0;
  if (!LegacyRestoreStatus()) {
    LegacyClose();
    return 0;
  }
  if (m_spiDevice->aaiWordProgram && !SpiNeedsFourByteMode(m_spiDevice->addressType)) {
    const int done = LegacyAaiProgram(source);
    LegacySpiCommand(m_spiInstructions->wrdi);
    LegacyClose();
    return done;
  }
  const uint32_t chunk = LegacyChunk(false);
  // A page program wraps at the end of its page: a range that starts inside a page is cut
  // at the page boundaries.
  const ChunkPlan plan = PlanChunks(m_rangeStart, ImageExtent(*m_spiDevice), chunk);
  std::vector<uint8_t> send(chunk + kHeadRoom), receive(chunk + kHeadRoom);
  LegacyClearFlagStatus();
  const int done = LegacyAddressed([&] {
    for (uint32_t c = 0; c < plan.Count(); ++c) {
      if (LegacyStopped()) return 0;
      const uint32_t offset = plan.OffsetOf(c);
      const uint32_t n = plan.SizeOf(c);
      LegacySpiCommand(m_spiInstructions->wren);
      const SpiCommandHead head =
          MakeSpiCommandHead(m_spiDevice->addressType, m_spiInstructions->write, m_rangeStart + offset);
      std::memcpy(send.data(), head.bytes, static_cast<std::size_t>(head.length));
      std::memcpy(send.data() + head.length, source + offset, n);
      const int32_t result = LegacySpiTransfer(send.data(), receive.data(), head.length + n);
      if (result != 0) {
        m_result = result;
        return 0;
      }
      m_progress = static_cast<int32_t>(offset + n);
      // The next page's write enable waits for this page's program. A part still busy would
      // ignore the next pages, and the write would end as if they were written.
      if (LegacyChangePoll(kBusyPollsAfterPage) == 0) {
        LegacyShowNoAnswer(platform::Tr(kWriteNoAnswer), RC_SPI_TIMEOUT);
        return 0;
      }
    }
    return LegacyFlagStatusFailed() ? 0 : 1;
  });
  LegacySpiCommand(m_spiInstructions->wrdi);
  LegacyClose();
  return done;
}

int CTarvikControl::LegacyOpenForErase(bool* ready) {
  if (!LegacyOpen(false)) return 0;
  *ready = LegacyBusyPoll(kBusyPollsAtStart) != 0;
  if (*ready && !LegacyRestoreStatus()) {
    LegacyClose();
    return 0;
  }
  return 1;
}

int CTarvikControl::LegacySpiChipErase() {
  const int32_t opcode = ChipEraseOpcode();
  if (opcode <= 0 || opcode > 0xFF) {
    m_result = RC_SPI_NO_CHIP_ERASE;
    return 0;
  }
  bool ready = false;
  if (!LegacyOpenForErase(&ready)) return 0;
  int done = 1;
  if (ready) {
    LegacyClearFlagStatus();
    LegacySpiCommand(m_spiInstructions->wren);
    uint8_t send = static_cast<uint8_t>(opcode), receive = 0;
    const int32_t result = LegacySpiTransfer(&send, &receive, 1);
    m_progress = static_cast<int32_t>(static_cast<int64_t>(m_progressMax) * 9 / 10);
    if (result != 0) {
      m_result = result;
      done = 0;
    } else {
      ready = LegacyChangePoll(kBusyPollsChipErase) != 0;
      if (ready && LegacyFlagStatusFailed()) done = 0;
    }
  }
  m_progress = m_progressMax;
  if (!ready) {
    LegacyShowNoAnswer(platform::Tr(kChipEraseNoAnswer), RC_SPI_TIMEOUT);
    done = 0;
  }
  LegacySpiCommand(m_spiInstructions->wrdi);
  LegacyClose();
  return done;
}

int CTarvikControl::LegacySpiSectorErase() {
  bool ready = false;
  if (!SectorEraseInputsValid() || !LegacyOpenForErase(&ready)) return 0;
  int done = 1;
  if (ready) {
    const std::vector<uint32_t>& units = *m_sectorList;
    const int32_t count = static_cast<int32_t>(units.size());
    bool ranToEnd = false;
    LegacyClearFlagStatus();
    done = LegacyAddressed([&] {
      for (int32_t i = 0; i < count; ++i) {
        if (LegacyStopped()) return 0;
        LegacySpiCommand(m_spiInstructions->wren);
        const SpiCommandHead head = MakeSpiCommandHead(
            m_spiDevice->addressType, static_cast<uint8_t>(m_eraseSet->selectedOpcode), units[i]);
        uint8_t receive[sizeof head.bytes] = {};
        const int32_t result = LegacySpiTransfer(head.bytes, receive, static_cast<uint32_t>(head.length));
        if (result != 0) {
          m_result = result;
          return 0;
        }
        if (LegacyChangePoll(kBusyPollsSectorErase) == 0) ready = false;
        m_progress = i * (m_progressMax / count);
      }
      ranToEnd = true;
      return ready && LegacyFlagStatusFailed() ? 0 : 1;
    });
    // Leaving the 4-byte mode set the write enable latch, also after a failure.
    if (ranToEnd || SpiNeedsFourByteMode(m_spiDevice->addressType)) LegacySpiCommand(m_spiInstructions->wrdi);
  }
  m_progress = m_progressMax;
  if (!ready) {
    LegacyShowNoAnswer(platform::Tr(kSectorEraseNoAnswer), RC_SPI_TIMEOUT);
    done = 0;
  }
  LegacyClose();
  return done;
}

int CTarvikControl::LegacySpiReadRegister(uint8_t opcode, uint8_t* out, uint32_t count,
                                          bool restoreStatus) {
  if (!LegacyOpen(false)) return 0;
  if (restoreStatus && !LegacyRestoreStatus()) {
    LegacyClose();
    return 0;
  }
  uint8_t send[1 + kMaxBlockProtectionBytes] = {opcode};
  uint8_t receive[sizeof send] = {};
  count = std::min<uint32_t>(count, sizeof send - 1);
  const int32_t result = LegacySpiTransfer(send, receive, 1 + count);
  if (result == 0) std::memcpy(out, receive + 1, count);
  else m_result = result;
  LegacyClose();
  return result == 0 ? 1 : 0;
}

int CTarvikControl::LegacySpiReadId() {
  return LegacySpiReadRegister(kJedecIdOpcode, m_jedecId, sizeof m_jedecId);
}

int CTarvikControl::LegacySpiReadSfdp() {
  const uint32_t count = std::min(m_sfdpLength, kSfdpPieceBytes);
  if (!LegacyOpen(false)) return 0;
  uint8_t send[kSfdpCommandBytes + kSfdpPieceBytes] = {};
  uint8_t receive[sizeof send] = {};
  SfdpCommand(m_sfdpAddress, send);
  const int32_t result = LegacySpiTransfer(send, receive, kSfdpCommandBytes + count);
  if (result == 0) std::memcpy(m_sfdp, receive + kSfdpCommandBytes, count);
  else m_result = result;
  LegacyClose();
  return result == 0 ? 1 : 0;
}

int CTarvikControl::LegacySpiReadStatus() {
  return LegacySpiReadRegister(m_spiInstructions->rdsr, &m_statusRegister, 1, true);
}

int CTarvikControl::LegacyWriteStatusRegister(uint8_t value) {
  int done = 1;
  LegacySpiCommand(m_spiDevice->ewsrBeforeWrsr ? kEnableStatusWrite : m_spiInstructions->wren);
  const uint8_t send[2] = {m_spiInstructions->wrsr, value};
  uint8_t receive[2] = {};
  const int32_t result = LegacySpiTransfer(send, receive, sizeof send);
  if (result != 0) {
    m_result = result;
    done = 0;
  } else if (LegacyBusyPoll(kBusyPollsStatusWrite) == 0) {
    LegacyShowNoAnswer(platform::Tr(kWriteNoAnswer), RC_SPI_TIMEOUT);
    done = 0;
  }
  LegacySpiCommand(m_spiInstructions->wrdi);
  return done;
}

int CTarvikControl::LegacyRestoreStatus() {
  const uint8_t* status = StatusToRestore();
  if (status && !LegacyWriteStatusRegister(*status)) return 0;
  if (UnlocksBlocks()) {
    if (LegacySpiCommand(m_spiInstructions->wren) != 0) return 0;
    if (LegacySpiCommand(kGlobalBlockUnlock) != 0) return 0;
  }
  return 1;
}

int CTarvikControl::LegacySpiReadBlockLocks() {
  m_blockLockBytes = BlockProtectionRegisterBytes(*m_spiDevice);
  if (m_blockLockBytes == 0) {
    m_result = RC_UNDEFINED;
    return 0;
  }
  return LegacySpiReadRegister(kReadBlockProtection, m_blockLocks, m_blockLockBytes, true);
}

int CTarvikControl::LegacySpiWriteStatus() {
  if (!LegacyOpenSpiReady(platform::Tr(kWriteNoAnswer))) return 0;
  const int done = LegacyWriteStatusRegister(m_statusRegister);
  LegacyClose();
  if (done) NoteStatusWritten();
  return done;
}

int32_t CTarvikControl::LegacyI2cAddressed(const std::function<int32_t()>& transfer,
                                           const char* noAnswer) {
  for (int attempt = 1;; ++attempt) {
    if (m_legacyStopped) return RC_CANCELLED;
    const int32_t result = transfer();
    if (result != RC_I2C_NO_ACK) return result;
    if (attempt == kI2cAttempts) {
      LegacyShowNoAnswer(noAnswer, RC_I2C_NO_ACK);
      return result;
    }
    std::this_thread::sleep_for(kPollWait);
  }
}

I2cAddressBytes CTarvikControl::LegacyI2cAddressAt(uint32_t offset) const {
  return ApplyI2cAddressType(m_i2cDevice->addressType,
                             static_cast<uint8_t>(m_i2cDevice->deviceAddress), m_rangeStart + offset);
}

int CTarvikControl::LegacyEachI2cChunk(
    uint32_t chunk,
    const std::function<bool(uint32_t offset, uint32_t length, const I2cAddressBytes& address)>& step) {
  const ChunkPlan plan = PlanChunks(m_rangeStart, ImageExtent(*m_i2cDevice), chunk);
  for (uint32_t c = 0; c < plan.Count(); ++c) {
    if (LegacyStopped()) return 0;
    const uint32_t a = plan.OffsetOf(c);
    const uint32_t n = plan.SizeOf(c);
    if (!step(a, n, LegacyI2cAddressAt(a))) return 0;
    m_progress = static_cast<int32_t>(a + n);
  }
  return 1;
}

int CTarvikControl::LegacyI2cReadOrVerify(bool verify) {
  if (!LegacyOpen(true)) return 0;
  const uint32_t chunk = LegacyChunk(true);
  std::vector<uint8_t> buffer(chunk);
  DifferenceCounter differences(m_rangeStart);
  int done = LegacyEachI2cChunk(chunk, [&](uint32_t a, uint32_t n, const I2cAddressBytes& address) {
    const int32_t slave = address.SlaveAddress();
    int32_t result = LegacyI2cAddressed(
        [&] {
          return tarvik_i2c_write_master(m_handle, slave, kI2cAddressFlags, address.registerCount,
                                         address.registerBytes);
        },
        platform::Tr(kReadNoAnswer));
    // Unanswered after every attempt: the message is out and the code stored.
    const bool unanswered = result == RC_I2C_NO_ACK;
    if (result == 0) {
      result = tarvik_i2c_read_master(m_handle, slave, kI2cDataFlags, static_cast<int32_t>(n),
                                      buffer.data());
    }
    if (result != 0) {
      if (!unanswered) m_result = result;
      return false;
    }
    LegacyTakeChunk(verify ? &differences : nullptr, a, buffer.data(), n);
    return true;
  });
  if (done && verify) done = VerifyOutcome(differences);
  LegacyClose();
  return done;
}

int CTarvikControl::LegacyI2cProgram(bool fill) {
  if (!LegacyOpen(true)) return 0;
  const uint32_t chunk = LegacyChunk(true);
  // A page write wraps at the end of its page: a range that starts inside a page is cut at
  // the page boundaries.
  std::vector<uint8_t> buffer(chunk + kHeadRoom);
  const int done = LegacyEachI2cChunk(chunk, [&](uint32_t a, uint32_t n, const I2cAddressBytes& address) {
    const int32_t slave = address.SlaveAddress();
    const int count = address.registerCount;
    std::memcpy(buffer.data(), address.registerBytes, static_cast<std::size_t>(count));
    if (fill) {
      std::memset(buffer.data() + count, 0xFF, n);
      std::memset(m_data + a, 0xFF, n);
    } else {
      std::memcpy(buffer.data() + count, m_data + a, n);
    }
    // The write cycle of the page before is waited for by these retries.
    const int32_t result = LegacyI2cAddressed(
        [&] {
          return tarvik_i2c_write_master(m_handle, slave, kI2cDataFlags,
                                         static_cast<int32_t>(count + n), buffer.data());
        },
        platform::Tr(kWriteNoAnswer));
    if (result != 0) {
      if (result != RC_I2C_NO_ACK) m_result = result;
      return false;
    }
    return true;
  });
  LegacyClose();
  return done;
}

int CTarvikControl::LegacySpiWrite() { return LegacySpiProgram(m_data); }

int CTarvikControl::LegacySpiFill() {
  std::vector<uint8_t> erased(static_cast<std::size_t>(std::max<int32_t>(m_length, 0)), 0xFF);
  return LegacySpiProgram(erased.data());
}

int CTarvikControl::LegacySpiRead() { return LegacySpiReadOrVerify(false); }
int CTarvikControl::LegacySpiVerify() { return LegacySpiReadOrVerify(true); }
int CTarvikControl::LegacyI2cWrite() { return LegacyI2cProgram(false); }
int CTarvikControl::LegacyI2cFill() { return LegacyI2cProgram(true); }
int CTarvikControl::LegacyI2cRead() { return LegacyI2cReadOrVerify(false); }
int CTarvikControl::LegacyI2cVerify() { return LegacyI2cReadOrVerify(true); }

}  // namespace chipwright
