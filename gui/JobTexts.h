// SPDX-License-Identifier: MIT
// The window's texts of the jobs beyond the four buttons: stop, smart write, blank check,
// checksums, identification, block protection and a chip that does not answer. Every such
// text of the window is here, so that a translation can take them from one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QtGlobal>

#include "flows/Jobs.h"
#include "platform/Language.h"

namespace chipwright {

// Controls.
inline constexpr const char* kStopCaption = QT_TRANSLATE_NOOP("chipwright::CChipwrightDlg", "中止");
inline constexpr const char* kSmartWriteCaption = QT_TRANSLATE_NOOP("chipwright::CChipwrightDlg", "差分書き込み");
inline constexpr const char* kBlankCheckCaption = QT_TRANSLATE_NOOP("chipwright::CChipwrightDlg", "ブランクチェック");
inline constexpr const char* kVerifyAfterWriteCaption = QT_TRANSLATE_NOOP("chipwright::CChipwrightDlg", "書き込み後にベリファイする");
inline constexpr const char* kIdentifyCaption = QT_TRANSLATE_NOOP("chipwright::CChipwrightDlg", "デバイスの識別(&J)");

// Caption suffix of a simulated legacy adapter (the KOR-TARVIK2's is kSimulatedCaption).
inline constexpr const char* kSimulatedLegacyCaption = N_("  [シミュレーション: KOR-TARVIK]");

// Status texts.
inline constexpr const char* kStatusBlankChecking = N_("ブランクチェック中…");
inline constexpr const char* kStatusBlank = N_("ブランクチェック OK");
inline constexpr const char* kStatusNotBlank = N_("ブランクではありません");
inline constexpr const char* kStatusIdentifying = N_("識別中…");
inline constexpr const char* kStatusStopped = N_("中止しました");
inline constexpr const char* kStatusProtectionKept = N_("プロテクトのため中止しました");
inline constexpr const char* kStatusNoChip = N_("チップが応答しません");
inline constexpr const char* kStatusSupplyRefused = N_("電源電圧がデバイスに合わないため中止しました");
inline constexpr const char* kStatusPartSizeRefused = N_("デバイスの容量がチップの SFDP テーブルと合わないため中止しました");

// "ブロックプロテクトが設定されています（ステータスレジスタ1 = 1Ch: BP0 BP1 BP2）…解除しますか？"
std::string ProtectionQuestion(uint8_t status1);
// The question before a job on a part whose block protection register locks blocks.
std::string BlockLocksQuestion(const std::vector<uint8_t>& locks);
// The supply voltage lies outside the part's range: the refusal, with the offer to change
// the setting (Yes), and the question that must be confirmed to go on anyway.
std::string SupplyChangeQuestion(const SupplyCheck& check);
std::string SupplyForceQuestion(const SupplyCheck& check);
// A write or erase refused because the chip's SFDP table gives another size than the part:
// the refusal, and the question that must be confirmed to go on with the part as chosen.
std::string PartSizeForceQuestion(const JobResult& result);
// Why the job stopped before it changed the chip, for a failure of the job's own (not of
// the operation, whose result-code box the flows show); empty for none.
std::string JobFailureMessage(const JobResult& result);
// The stop box: what the broken-off job may have left on the chip.
std::string StoppedMessage(const JobRequest& request);
// "ブランクです（000000h から 524288 バイトがすべて FFh）。" and the not-blank text.
std::string BlankCheckMessage(const BlankCheck& blank, uint32_t start, uint64_t length);
// "差分書き込み終了（消去 1 ブロック、書き込み 16 ページ）"
std::string SmartWriteDoneText(const SmartWritePlan& plan);
// "CRC-32: 1C291CA3  SHA-256: 6a09…" of the image and the chip after a job.
std::string ChecksumLine(const uint8_t* data, std::size_t length);
// The identification's outcomes.
std::string IdentifiedText(const uint8_t id[3], const std::string& part);
std::string NotIdentifiedMessage(IdentifyResult result, const uint8_t id[3]);
std::string UnknownIdMessage(const uint8_t id[3]);
// The offer of an unknown id: a part from the chip's own SFDP tables, kept as a custom SPI
// part under SfdpPartName(id).
std::string SfdpPartQuestion(const uint8_t id[3]);
std::string SfdpPartName(const uint8_t id[3]);
std::string SfdpPartKeptText(const std::string& name);
std::string SfdpPartFailedMessage(const std::string& why);

}  // namespace chipwright
