// SPDX-License-Identifier: MIT
#include "gui/JobTexts.h"

#include "model/Sfdp.h"

#include <cstdio>

#include "model/ResultCode.h"
#include "platform/TextFormat.h"

namespace chipwright {

namespace {

// The mask keeps the result to two digits whatever the caller passes: 0x1C gives "1Ch".
std::string Hex2(unsigned value) { return platform::Format("%02Xh", value & 0xFF); }

// Six digits are a minimum, not a limit: 0x7FFFF gives "07FFFFh", while 0x1000000 widens to
// "1000000h". The cast makes the argument match %llX on platforms where uint64_t is another type.
std::string Address(uint64_t value) {
  return platform::Format("%06llXh", static_cast<unsigned long long>(value));
}

std::string Ranges(const std::vector<SectorRange>& ranges) {
  std::string text;
  // The separator goes in only once text holds something, so one range stands alone and an empty
  // list gives an empty string.
  for (const SectorRange& r : ranges)
    text += (text.empty() ? "" : platform::Tr("、")) + platform::Tr("%1～%2", {Address(r.start), Address(r.end)});
  return text;
}

// "ステータスレジスタ1 = 1Ch: BP0 BP1 BP2"
std::string StatusText(uint8_t status1) {
  // With no protection bit named, the short form is used, so the text doesn't end in a dangling
  // colon.
  const std::string bits = ProtectionBitNames(status1);
  return bits.empty() ? platform::Tr("ステータスレジスタ1 = %1", {Hex2(status1)})
                      : platform::Tr("ステータスレジスタ1 = %1: %2", {Hex2(status1), bits});
}

}  // namespace

std::string ProtectionQuestion(uint8_t status1) {
  std::string text = platform::Tr("ブロックプロテクトが設定されています（%1）。\nこのままでは保護されたブロックの書き込みと消去は行われません。",
                                  {StatusText(status1)});
  // Warns beforehand that a Yes may not be enough: with WP# low the job can still end in
  // kStillProtected, whose message names the same cause.
  if (status1 & kStatusProtectBit) text += platform::Tr("\nSRP0 も設定されています。WP# 端子が Low の間は解除できません。");
  return text + platform::Tr("\n\nプロテクトを解除して続けますか？\n（いいえ: チップを変更せずに中止します）");
}

std::string BlockLocksQuestion(const std::vector<uint8_t>& locks) {
  // The register on a line of its own: 18 bytes on an 8 MiB part.
  return platform::Tr("ブロックプロテクションレジスタでブロックがロックされています。\n（72h = %1）\nこのままではロックされたブロックの書き込みと消去は行われません。",
                      {BlockLocksHex(locks)}) +
         platform::Tr("\n\nすべてのブロックのロックを解除して続けますか？\n（いいえ: チップを変更せずに中止します）");
}

// ConfirmSupplyVoltage asks this first. Yes opens the adapter settings and checks the voltage
// again; No leads to SupplyForceQuestion, so a No here doesn't yet cancel the job.
std::string SupplyChangeQuestion(const SupplyCheck& check) {
  return check.refusal + platform::Tr("\n\n電源電圧の設定を変更しますか？\n（「いいえ」: この電圧のまま続けるかどうかを確認します）");
}

std::string SupplyForceQuestion(const SupplyCheck& check) {
  return check.warning + platform::Tr("\n\nこの電圧のまま続けるとデバイスが壊れるおそれがあります。続けますか？");
}

// RunJob asks this after a first run has failed with kPartSizeDisagrees; Yes repeats the job with
// forcePart set, No ends it without a call to ReportJob.
std::string PartSizeForceQuestion(const JobResult& result) {
  return SfdpSizeRefusal(result.partName, result.partBytes, result.chipBytes) +
         platform::Tr("\n\nチップの SFDP テーブルを無視して、選択したデバイスのまま続けますか？\n"
                      "（いいえ: チップを変更せずに中止します）");
}

std::string JobFailureMessage(const JobResult& result) {
  switch (result.failure) {
    case JobFailure::kSupplyVoltage: return result.supply.refusal;
    case JobFailure::kPartSizeDisagrees:
      return SfdpSizeRefusal(result.partName, result.partBytes, result.chipBytes) +
             platform::Tr("\n\nチップに合ったデバイスを選択してください。");
    case JobFailure::kNoChip:
      // The result code comes first, then the status register. Only a chip that stays busy gets
      // its protection bits named; for other answers the raw value is shown.
      return FormatResultCodeBox(result.Code()) + "\n\n" +
             (result.answer.answer == ChipAnswer::kStaysBusy
                  ? platform::Tr("チップが応答しません（%1、ビジーのまま）。\n正しいチップが接続されているか確認してください。",
                                 {StatusText(result.answer.status1)})
                  : platform::Tr("チップが応答しません（ステータスレジスタ1 = %1）。\nクリップにチップが接続され、電源が供給されているか確認してください。",
                                 {Hex2(result.answer.status1)}));
    case JobFailure::kStatusUnreadable:
    case JobFailure::kUnprotectFailed:
      return FormatResultCodeBox(result.Code());
    case JobFailure::kProtected:
      return platform::Tr("ブロックプロテクトを解除しなかったため中止しました（%1）。\nチップは変更されていません。",
                          {StatusText(result.status1)});
    // Shows statusAfter, not the status1 of the refused case above, so the user sees the bits that
    // are still set.
    case JobFailure::kStillProtected:
      return platform::Tr("ブロックプロテクトを解除できませんでした（%1）。\nSRP0 が設定され WP# 端子が Low の可能性があります。チップは変更されていません。",
                          {StatusText(result.statusAfter)});
    case JobFailure::kBlocksLocked:
      return platform::Tr("ブロックのロックを解除しなかったため中止しました（72h = %1）。\nチップは変更されていません。",
                          {BlockLocksHex(result.blockLocks)});
    case JobFailure::kBlocksStillLocked:
      return platform::Tr("ブロックのロックを解除できませんでした（72h = %1）。\nチップは変更されていません。",
                          {BlockLocksHex(result.blockLocksAfter)});
    case JobFailure::kSmartImpossible:
      return platform::Tr("差分書き込みには消去が必要ですが、このデバイスにはセクタ消去・ブロック消去がありません。");
    // ReportJob takes an empty text as no failure of the job's own and goes on to its Succeeded()
    // check. A new JobFailure value without a case here would therefore bring up no box.
    default: return "";
  }
}

std::string StoppedMessage(const JobRequest& request) {
  // Kinds that only read the chip can promise it is unchanged. A write leaves the switch, because
  // its text depends on how the request erases.
  switch (request.kind) {
    case JobKind::kRead:
    case JobKind::kVerify:
    case JobKind::kBlankCheck: return platform::Tr("中止しました。チップは変更されていません。");
    case JobKind::kErase:
      // The range comes from the request, not from the progress made, so it covers what the job
      // might have touched.
      return platform::Tr("中止しました。\nチップの %1 が一部消去されている可能性があります。", {Ranges(ErasedRanges(request))});
    case JobKind::kWrite: break;
  }
  // Tested before Erases(), since a smart write picks its own blocks to erase and the ranges of a
  // plain write wouldn't describe it.
  if (request.smart) return platform::Tr("中止しました。\nチップの 全体が一部消去・書き込みされている可能性があります。");
  if (Erases(request))
    return platform::Tr("中止しました。\nチップの %1 が一部消去され、%2 が一部書き込まれている可能性があります。",
                        {Ranges(ErasedRanges(request)), Ranges({WrittenRange(request)})});
  return platform::Tr("中止しました。\nチップの %1 が一部書き込まれている可能性があります。", {Ranges({WrittenRange(request)})});
}

std::string BlankCheckMessage(const BlankCheck& blank, uint32_t start, uint64_t length) {
  if (blank.blank)
    return platform::Tr("ブランクです（%1 から %2 バイトがすべて FFh）。", {Address(start), std::to_string(length)});
  // Here start isn't shown; firstUsed is printed as it comes. With 3 used bytes in 256 the last
  // line ends in "3 / 256".
  return platform::Tr("ブランクではありません。\n最初の FFh 以外のアドレス: %1\nFFh 以外のバイト数: %2 / %3",
                      {Address(blank.firstUsed), std::to_string(blank.usedBytes), std::to_string(length)});
}

std::string SmartWriteDoneText(const SmartWritePlan& plan) {
  return platform::Tr("差分書き込み終了（消去 %1 ブロック、書き込み %2 ページ）",
                      {std::to_string(plan.erasedUnits), std::to_string(plan.programmedPages)});
}

std::string ChecksumLine(const uint8_t* data, std::size_t length) {
  Checksums sums;
  // On failure the line is empty, and ReportJob then shows its label alone.
  if (!ComputeChecksums(data, length, &sums)) return "";
  char crc[16];
  // Zero padding keeps the CRC at eight digits, 0x1234 becoming "00001234"; with the terminator
  // that takes 9 of the 16 bytes.
  std::snprintf(crc, sizeof crc, "%08X", sums.crc32);
  return std::string("CRC-32: ") + crc + "  SHA-256: " + sums.sha256;
}

std::string IdentifiedText(const uint8_t id[3], const std::string& part) {
  return platform::Tr("JEDEC ID %1: %2 を選択しました", {FormatJedecId(id), part});
}

std::string NotIdentifiedMessage(IdentifyResult result, const uint8_t id[3]) {
  // The id is used only in this case; for other results the text leaves it out.
  if (result == IdentifyResult::kNoChip)
    return platform::Tr("チップが応答しません（JEDEC ID = %1）。\nクリップにチップが接続され、電源が供給されているか確認してください。",
                        {FormatJedecId(id)});
  return platform::Tr("JEDEC ID を読み出せませんでした。");
}

std::string UnknownIdMessage(const uint8_t id[3]) {
  return platform::Tr("JEDEC ID %1 のデバイスはデバイスデータベースにありません。", {FormatJedecId(id)});
}

std::string SfdpPartQuestion(const uint8_t id[3]) {
  return UnknownIdMessage(id) +
         platform::Tr("\n\nチップの SFDP テーブルからデバイスを作り、カスタム SPI デバイス「%1」として登録しますか？",
                      {SfdpPartName(id)});
}

// SfdpPartQuestion and SelectPartFromSfdp both take the name from here, so the part is kept under
// the name the user agreed to.
std::string SfdpPartName(const uint8_t id[3]) { return "SFDP " + FormatJedecId(id); }

std::string SfdpPartKeptText(const std::string& name) {
  return platform::Tr("SFDP テーブルからカスタム SPI デバイス「%1」を作成しました", {name});
}

std::string SfdpPartFailedMessage(const std::string& why) {
  return platform::Tr("SFDP テーブルからデバイスを作れませんでした。\n\n%1", {why});
}

}  // namespace chipwright
