// SPDX-License-Identifier: MIT
#include "model/ResultCode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Language.h"

namespace chipwright {

namespace {

struct ResultEntry {
  ResultCode code;
  const char* message;
};

// In table order; the search ends at the sentinel -999, which is not a result code.
constexpr ResultEntry kResultTable[] = {
    {RC_SUCCESS, N_("関数の呼び出しが正常に終了しました。")},
    {RC_LIBRARY_LOAD, N_("ライブラリがロードできません。")},
    {RC_DRIVER_LOAD, N_("ドライバーがロードできません。")},
    {RC_CALL_FAILED, N_("関数の呼び出しが行えません。")},
    {RC_LIBRARY_INCOMPATIBLE, N_("使用しているライブラリに互換性がありません。")},
    {RC_DEVICE_UNSUPPORTED, N_("本デバイスでは動作できません。")},
    {RC_COMM_ERROR, N_("SPI/I2C通信エラー。")},
    {RC_OPEN_FAILED, N_("オープン処理が行えません。")},
    {RC_CLOSE_FAILED, N_("クローズ処理が行えません。")},
    {RC_INVALID_HANDLE, N_("無効なハンドルです。")},
    {RC_CONFIG_ERROR, N_("コンフィグエラー。")},
    {RC_TIMEOUT, N_("タイムアウトエラー。")},
    {RC_OUT_OF_RANGE, N_("範囲外の値が設定されました。")},
    {RC_DEVICE_NOT_FOUND, N_("デバイスが見つかりません。")},
    {RC_DEVICE_NOT_CONNECTED, N_("デバイスが接続されていません。")},
    {RC_DEVICE_ALREADY_OPEN, N_("デバイスはすでにオープンされています。")},
    {RC_I2C_BUS_UNAVAILABLE, N_("I2Cバスが使用できません。")},
    {RC_I2C_BUS_INVALID, N_("I2Cバスが無効です。")},
    {RC_I2C_READ_ERROR, N_("I2Cバス上のリード処理でエラーが発生しました。")},
    {RC_I2C_WRITE_ERROR, N_("I2Cバス上のライト処理でエラーが発生しました。")},
    {RC_I2C_CONFIG_INVALID, N_("I2Cバスの設定が不正です。")},
    {RC_I2C_TIMEOUT, N_("I2Cバス上でタイムアウトが発生しました。")},
    {RC_I2C_DATA_LOST, N_("I2Cバス上でテータを取りこぼしました。")},
    {RC_I2C_BUS_ALREADY_FREE, N_("I2Cバスはすでにバスフリー状態です。")},
    {RC_I2C_WRITE_COLLISION, N_("I2Cライト時にデータの衝突が発生しました。")},
    {RC_I2C_READ_OVERFLOW, N_("I2Cリード時にオーバーフローが発生しました。")},
    {RC_I2C_NO_ACK, N_("I2C通信時に NO ACK を検出しました。")},
    {RC_I2C_OUT_OF_RANGE, N_("I2Cの設定時に範囲外の値が設定されました。")},
    {RC_SPI_BUS_UNAVAILABLE, N_("SPIバスが使用できません。")},
    {RC_SPI_BUS_INVALID, N_("SPIバスが無効です。")},
    {RC_SPI_WRITE_ERROR, N_("SPIバス上のライト処理でエラーが発生しました。")},
    {RC_SPI_READ_ERROR, N_("SPIバス上のリード処理でエラーは発生しました。")},
    {RC_SPI_CONFIG_INVALID, N_("SPIバスの設定が不正です。")},
    {RC_SPI_TIMEOUT, N_("SPIバス上でタイムアウトが発生しました。")},
    {RC_SPI_DATA_LOST, N_("SPIバス上でテータを取りこぼしました。")},
    {RC_SPI_WRITE_OVERFLOW, N_("SPIライト時にオーバーフローが発生しました。")},
    {RC_SPI_OUT_OF_RANGE, N_("SPIの設定時に範囲外の値が設定されました。")},
    {RC_SPI_NO_CHIP_ERASE, N_("SPI Flash用のCHIP ERASEコマンドが設定されていません。")},
    {RC_PORT_UNAVAILABLE, N_("Portが使用できません。")},
    {RC_UNDEFINED, N_("未定義のエラーが発生しました。")},
    {RC_PARAMETER_ERROR, N_("パラメーターエラーが発生しました。")},
    {RC_PACKET_COMMAND_NUMBER, N_("コマンドパケットのコマンド番号にエラーが発生しました。")},
    {RC_PACKET_REQUEST_NUMBER, N_("コマンドパケットのリクエスト番号にエラーが発生しました。")},
    {RC_PACKET_SEQUENCE_NUMBER, N_("コマンドパケットのシーケンス番号にエラーが発生しました。")},
    {RC_BRANCH_UNPAIRED, N_("分岐コマンドのペアが存在しません。")},
    {RC_BRANCH_NESTING, N_("分岐コマンドのネスト数が最大値超えが発生しました。")},
    {RC_COMMAND_NOT_IN_MODE, N_("現在のモードでは動作できないコマンドを発見しました。")},
    {RC_PACKET_TOO_SHORT, N_("コマンドヘッダーの指定サイズに対してコマンドパケット長が足りていません。")},
    {RC_LINK_ERROR, N_("KOR-TARVIK2との通信でエラーが発生しました。")},
    {RC_LINK_ERROR_601, N_("KOR-TARVIK2との通信でエラーが発生しました。")},
    {RC_LINK_ERROR_602, N_("KOR-TARVIK2との通信でエラーが発生しました。")},
    {RC_LINK_RECEIVE_TIMEOUT, N_("KOR-TARVIK2との通信で受信タイムアウトが発生しました。")},
    {RC_LINK_ERROR_604, N_("KOR-TARVIK2との通信でエラーが発生しました。")},
    {RC_LINK_RECEIVE_TIMEOUT_605, N_("KOR-TARVIK2との通信で受信タイムアウトが発生しました。")},
    {RC_LINK_BUFFER_OVERFLOW, N_("KOR-TARVIK2との通信でバッファオーバーフローが発生しました。")},
    {RC_USB_HEADER_INVALID, N_("USBパケットヘッダーが不正です。")},
    {RC_USB_PACKET_NUMBER, N_("USBパケット番号が不正です。")},
    {RC_USB_SEND_TIMEOUT, N_("USBパケット送信でタイムアウトが発生しました。")},
    {RC_USB_PACKET_SIZE, N_("USBパケットサイズが不正です。")},
    {RC_USB_RECEIVE_TIMEOUT, N_("USBパケット受信でタイムアウトが発生しました。")},
    {RC_I2C_NO_POWER, N_("I2C通信でKOR-TARVIK2に電源が供給されていません。")},
    {RC_I2C_COMM_ERROR, N_("I2C通信で通信エラーが発生しました。")},
    {RC_SPI_NO_DUALQUAD_INST, N_("SPI通信でDUAL/QUAD通信のインストラクションの設定がありません。")},
    {RC_SPI_NO_QUAD_ENABLE, N_("SPI通信でQUAD通信のEnableコマンドの設定がありません。")},
    {RC_SPI_STATUS_ERROR, N_("SPI通信でステータスエラーが発生しました。")},
    {RC_SPI_COMM_TIMEOUT, N_("SPI通信でタイムアウトが発生しました。")},
    {RC_SPI_NO_POWER, N_("SPI通信でKOR-TARVIK2に電源が供給されていません。")},
    {RC_SPI_PARAMETER, N_("SPI通信でパラメーターに異常があります。")},
    {RC_DEVICE_LOCKED, N_("デバイスすでにロックされています。")},
    {RC_LOCK_FAILED, N_("デバイスのロックに失敗しました。")},
    {RC_DEVICE_MISSING, N_("デバイスが見つかりませんでした。")},
    {RC_DEVICE_BUSY, N_("デバイスはアクセス中です。")},
    {RC_CANCELLED, N_("実行をキャンセルしました。")},
    {RC_NO_SECTOR, N_("対象のセクタが設定されていません。")},
    {RC_SECTOR_RANGE_INVALID, N_("設定したセクタ範囲が不正です。")},
    {-999, ""},
};

}  // namespace
const char* FindResultMessage(ResultCode code) {
  for (const ResultEntry& entry : kResultTable) {
    if (entry.code == -999) break;
    if (entry.code == code) return entry.message;
  }
  return nullptr;
}

std::string ResultCodeMessage(ResultCode code) {
  if (code >= 1) return platform::Tr("KOR-TARVIKの処理中に Win32のエラーが発生しました。");
  const char* message = FindResultMessage(code);
  return platform::Tr(message ? message : "未定義のエラーが発生しました。");
}

std::string FormatResultCodeBox(ResultCode code) {
  return platform::Tr("KOR-TARVIK エラー: %1", {std::to_string(code)}) + "\n\n" + ResultCodeMessage(code);
}

std::string FormatOsErrorInfo(int errorNumber) {
  char number[32];
  std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(errorNumber));
  // ETIMEDOUT is this system's number for the time-out that gets a short notice of its own
  // instead of the system's text.
  if (errorNumber == ETIMEDOUT) return std::string(platform::Tr("タイムアウト発生！")) + "\n Win32ErrorCode : " + number;
  char buffer[256];
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  if (text && *text && std::strncmp(text, "Unknown error", 13) != 0)
    return std::string(text) + "\n Win32ErrorCode : " + number;
  return platform::Tr(" Win32 システムエラーコード：%1", {number});
}

}  // namespace chipwright
