// SPDX-License-Identifier: MIT
// Result codes, their messages and the two error boxes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "model/ErrorReport.h"
#include "model/ResultCode.h"
#include "tests/support/RecordingUserInterface.h"

using namespace chipwright;
using chipwright::test_support::RecordingUserInterface;

namespace {

struct Row {
  ResultCode code;
  const char* message;
};

// Every code with its message, as the user must see it.
const Row kTable[] = {
    {0, "関数の呼び出しが正常に終了しました。"},
    {-1, "ライブラリがロードできません。"},
    {-2, "ドライバーがロードできません。"},
    {-3, "関数の呼び出しが行えません。"},
    {-4, "使用しているライブラリに互換性がありません。"},
    {-5, "本デバイスでは動作できません。"},
    {-6, "SPI/I2C通信エラー。"},
    {-7, "オープン処理が行えません。"},
    {-8, "クローズ処理が行えません。"},
    {-9, "無効なハンドルです。"},
    {-10, "コンフィグエラー。"},
    {-11, "タイムアウトエラー。"},
    {-12, "範囲外の値が設定されました。"},
    {-20, "デバイスが見つかりません。"},
    {-21, "デバイスが接続されていません。"},
    {-22, "デバイスはすでにオープンされています。"},
    {-100, "I2Cバスが使用できません。"},
    {-101, "I2Cバスが無効です。"},
    {-102, "I2Cバス上のリード処理でエラーが発生しました。"},
    {-103, "I2Cバス上のライト処理でエラーが発生しました。"},
    {-104, "I2Cバスの設定が不正です。"},
    {-105, "I2Cバス上でタイムアウトが発生しました。"},
    {-106, "I2Cバス上でテータを取りこぼしました。"},
    {-107, "I2Cバスはすでにバスフリー状態です。"},
    {-108, "I2Cライト時にデータの衝突が発生しました。"},
    {-109, "I2Cリード時にオーバーフローが発生しました。"},
    {-110, "I2C通信時に NO ACK を検出しました。"},
    {-111, "I2Cの設定時に範囲外の値が設定されました。"},
    {-200, "SPIバスが使用できません。"},
    {-201, "SPIバスが無効です。"},
    {-202, "SPIバス上のライト処理でエラーが発生しました。"},
    {-203, "SPIバス上のリード処理でエラーは発生しました。"},
    {-204, "SPIバスの設定が不正です。"},
    {-205, "SPIバス上でタイムアウトが発生しました。"},
    {-206, "SPIバス上でテータを取りこぼしました。"},
    {-207, "SPIライト時にオーバーフローが発生しました。"},
    {-208, "SPIの設定時に範囲外の値が設定されました。"},
    {-209, "SPI Flash用のCHIP ERASEコマンドが設定されていません。"},
    {-300, "Portが使用できません。"},
    {-400, "未定義のエラーが発生しました。"},
    {-500, "パラメーターエラーが発生しました。"},
    {-501, "コマンドパケットのコマンド番号にエラーが発生しました。"},
    {-502, "コマンドパケットのリクエスト番号にエラーが発生しました。"},
    {-503, "コマンドパケットのシーケンス番号にエラーが発生しました。"},
    {-504, "分岐コマンドのペアが存在しません。"},
    {-505, "分岐コマンドのネスト数が最大値超えが発生しました。"},
    {-506, "現在のモードでは動作できないコマンドを発見しました。"},
    {-507, "コマンドヘッダーの指定サイズに対してコマンドパケット長が足りていません。"},
    {-600, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {-601, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {-602, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {-603, "KOR-TARVIK2との通信で受信タイムアウトが発生しました。"},
    {-604, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {-605, "KOR-TARVIK2との通信で受信タイムアウトが発生しました。"},
    {-606, "KOR-TARVIK2との通信でバッファオーバーフローが発生しました。"},
    {-607, "USBパケットヘッダーが不正です。"},
    {-608, "USBパケット番号が不正です。"},
    {-609, "USBパケット送信でタイムアウトが発生しました。"},
    {-610, "USBパケットサイズが不正です。"},
    {-611, "USBパケット受信でタイムアウトが発生しました。"},
    {-700, "I2C通信でKOR-TARVIK2に電源が供給されていません。"},
    {-701, "I2C通信で通信エラーが発生しました。"},
    {-800, "SPI通信でDUAL/QUAD通信のインストラクションの設定がありません。"},
    {-801, "SPI通信でQUAD通信のEnableコマンドの設定がありません。"},
    {-802, "SPI通信でステータスエラーが発生しました。"},
    {-803, "SPI通信でタイムアウトが発生しました。"},
    {-804, "SPI通信でKOR-TARVIK2に電源が供給されていません。"},
    {-805, "SPI通信でパラメーターに異常があります。"},
    {-900, "デバイスすでにロックされています。"},
    {-901, "デバイスのロックに失敗しました。"},
    {-902, "デバイスが見つかりませんでした。"},
    {-903, "デバイスはアクセス中です。"},
    {-990, "実行をキャンセルしました。"},
    {-991, "対象のセクタが設定されていません。"},
    {-992, "設定したセクタ範囲が不正です。"},
};

TEST(ResultCode, EveryCodeHasItsMessage) {
  ASSERT_EQ(std::size(kTable), 75u);
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.code);
    ASSERT_NE(FindResultMessage(row.code), nullptr);
    EXPECT_STREQ(FindResultMessage(row.code), row.message);
    EXPECT_EQ(ResultCodeMessage(row.code), row.message);
  }
}

TEST(ResultCode, NamesHaveTheirNumbers) {
  EXPECT_EQ(RC_SUCCESS, 0);
  EXPECT_EQ(RC_OUT_OF_RANGE, -12);
  EXPECT_EQ(RC_DEVICE_ALREADY_OPEN, -22);
  EXPECT_EQ(RC_I2C_OUT_OF_RANGE, -111);
  EXPECT_EQ(RC_SPI_NO_CHIP_ERASE, -209);
  EXPECT_EQ(RC_PORT_UNAVAILABLE, -300);
  EXPECT_EQ(RC_UNDEFINED, -400);
  EXPECT_EQ(RC_PACKET_TOO_SHORT, -507);
  EXPECT_EQ(RC_USB_RECEIVE_TIMEOUT, -611);
  EXPECT_EQ(RC_I2C_COMM_ERROR, -701);
  EXPECT_EQ(RC_SPI_PARAMETER, -805);
  EXPECT_EQ(RC_DEVICE_BUSY, -903);
  EXPECT_EQ(RC_SECTOR_RANGE_INVALID, -992);
}

struct BoxCase {
  ResultCode code;
  const char* text;
};

class ResultCodeBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ResultCodeBox, ShowsCodeAndMessage) {
  RecordingUserInterface ui;
  ShowResultCode(ui, GetParam().code);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, GetParam().text);
  EXPECT_EQ(ui.messages[0].caption, "Chipwright");
  EXPECT_FALSE(ui.messages[0].question);
  EXPECT_EQ(FormatResultCodeBox(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultCodeBox,
    ::testing::Values(
        BoxCase{-601, "KOR-TARVIK エラー: -601\n\nKOR-TARVIK2との通信でエラーが発生しました。"},
        BoxCase{-604, "KOR-TARVIK エラー: -604\n\nKOR-TARVIK2との通信でエラーが発生しました。"},
        BoxCase{-13, "KOR-TARVIK エラー: -13\n\n未定義のエラーが発生しました。"},
        BoxCase{-999, "KOR-TARVIK エラー: -999\n\n未定義のエラーが発生しました。"},
        BoxCase{-2147483647 - 1, "KOR-TARVIK エラー: -2147483648\n\n未定義のエラーが発生しました。"},
        BoxCase{5, "KOR-TARVIK エラー: 5\n\nKOR-TARVIKの処理中に Win32のエラーが発生しました。"},
        // ENODEV and ENXIO: the legacy adapter is gone.
        BoxCase{19, "KOR-TARVIK エラー: 19\n\nKOR-TARVIKが見つかりません。アダプタが取り外されたか、USB接続が切れました。"},
        BoxCase{6, "KOR-TARVIK エラー: 6\n\nKOR-TARVIKが見つかりません。アダプタが取り外されたか、USB接続が切れました。"},
        BoxCase{0, "KOR-TARVIK エラー: 0\n\n関数の呼び出しが正常に終了しました。"},
        BoxCase{-992, "KOR-TARVIK エラー: -992\n\n設定したセクタ範囲が不正です。"}));

TEST(ResultCode, SentinelIsNoCode) {
  EXPECT_EQ(FindResultMessage(-999), nullptr);
  EXPECT_EQ(FindResultMessage(-13), nullptr);
  EXPECT_EQ(FindResultMessage(1), nullptr);
}

TEST(OsErrorBox, TimeOutHasItsOwnNotice) {
  RecordingUserInterface ui;
  ShowWin32ErrorInfo(ui, ETIMEDOUT);
  ASSERT_EQ(ui.messages.size(), 1u);
  char expected[128];
  std::snprintf(expected, sizeof expected, "タイムアウト発生！\n Win32ErrorCode : 0x%x", ETIMEDOUT);
  EXPECT_EQ(ui.messages[0].text, expected);
  EXPECT_EQ(ui.messages[0].caption, "ErrorInfomation");
  EXPECT_EQ(ui.messages[0].icon, MessageIcon::kInformation);
}

TEST(OsErrorBox, KnownNumberShowsTheSystemText) {
  // The C library's text for ENOENT (2).
  EXPECT_EQ(FormatOsErrorInfo(ENOENT), "No such file or directory\n Win32ErrorCode : 0x2");
  EXPECT_EQ(FormatOsErrorInfo(EACCES), "Permission denied\n Win32ErrorCode : 0xd");
}

TEST(OsErrorBox, UnknownNumberShowsOnlyTheNumber) {
  EXPECT_EQ(FormatOsErrorInfo(99999), " Win32 システムエラーコード：0x1869f");
  EXPECT_EQ(FormatOsErrorInfo(-5), " Win32 システムエラーコード：0xfffffffb");
}

}  // namespace
