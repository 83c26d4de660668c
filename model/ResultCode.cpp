// SPDX-License-Identifier: MIT
#include "model/ResultCode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace chipwright {

namespace {

struct ResultEntry {
  ResultCode code;
  const char* message;
};

// In table order; the search ends at the sentinel -999, which is not a result code.
constexpr ResultEntry kResultTable[] = {
    {RC_SUCCESS, "関数の呼び出しが正常に終了しました。"},
    {RC_LIBRARY_LOAD, "ライブラリがロードできません。"},
    {RC_DRIVER_LOAD, "ドライバーがロードできません。"},
    {RC_CALL_FAILED, "関数の呼び出しが行えません。"},
    {RC_LIBRARY_INCOMPATIBLE, "使用しているライブラリに互換性がありません。"},
    {RC_DEVICE_UNSUPPORTED, "本デバイスでは動作できません。"},
    {RC_COMM_ERROR, "SPI/I2C通信エラー。"},
    {RC_OPEN_FAILED, "オープン処理が行えません。"},
    {RC_CLOSE_FAILED, "クローズ処理が行えません。"},
    {RC_INVALID_HANDLE, "無効なハンドルです。"},
    {RC_CONFIG_ERROR, "コンフィグエラー。"},
    {RC_TIMEOUT, "タイムアウトエラー。"},
    {RC_OUT_OF_RANGE, "範囲外の値が設定されました。"},
    {RC_DEVICE_NOT_FOUND, "デバイスが見つかりません。"},
    {RC_DEVICE_NOT_CONNECTED, "デバイスが接続されていません。"},
    {RC_DEVICE_ALREADY_OPEN, "デバイスはすでにオープンされています。"},
    {RC_I2C_BUS_UNAVAILABLE, "I2Cバスが使用できません。"},
    {RC_I2C_BUS_INVALID, "I2Cバスが無効です。"},
    {RC_I2C_READ_ERROR, "I2Cバス上のリード処理でエラーが発生しました。"},
    {RC_I2C_WRITE_ERROR, "I2Cバス上のライト処理でエラーが発生しました。"},
    {RC_I2C_CONFIG_INVALID, "I2Cバスの設定が不正です。"},
    {RC_I2C_TIMEOUT, "I2Cバス上でタイムアウトが発生しました。"},
    {RC_I2C_DATA_LOST, "I2Cバス上でテータを取りこぼしました。"},
    {RC_I2C_BUS_ALREADY_FREE, "I2Cバスはすでにバスフリー状態です。"},
    {RC_I2C_WRITE_COLLISION, "I2Cライト時にデータの衝突が発生しました。"},
    {RC_I2C_READ_OVERFLOW, "I2Cリード時にオーバーフローが発生しました。"},
    {RC_I2C_NO_ACK, "I2C通信時に NO ACK を検出しました。"},
    {RC_I2C_OUT_OF_RANGE, "I2Cの設定時に範囲外の値が設定されました。"},
    {RC_SPI_BUS_UNAVAILABLE, "SPIバスが使用できません。"},
    {RC_SPI_BUS_INVALID, "SPIバスが無効です。"},
    {RC_SPI_WRITE_ERROR, "SPIバス上のライト処理でエラーが発生しました。"},
    {RC_SPI_READ_ERROR, "SPIバス上のリード処理でエラーは発生しました。"},
    {RC_SPI_CONFIG_INVALID, "SPIバスの設定が不正です。"},
    {RC_SPI_TIMEOUT, "SPIバス上でタイムアウトが発生しました。"},
    {RC_SPI_DATA_LOST, "SPIバス上でテータを取りこぼしました。"},
    {RC_SPI_WRITE_OVERFLOW, "SPIライト時にオーバーフローが発生しました。"},
    {RC_SPI_OUT_OF_RANGE, "SPIの設定時に範囲外の値が設定されました。"},
    {RC_SPI_NO_CHIP_ERASE, "SPI Flash用のCHIP ERASEコマンドが設定されていません。"},
    {RC_PORT_UNAVAILABLE, "Portが使用できません。"},
    {RC_UNDEFINED, "未定義のエラーが発生しました。"},
    {RC_PARAMETER_ERROR, "パラメーターエラーが発生しました。"},
    {RC_PACKET_COMMAND_NUMBER, "コマンドパケットのコマンド番号にエラーが発生しました。"},
    {RC_PACKET_REQUEST_NUMBER, "コマンドパケットのリクエスト番号にエラーが発生しました。"},
    {RC_PACKET_SEQUENCE_NUMBER, "コマンドパケットのシーケンス番号にエラーが発生しました。"},
    {RC_BRANCH_UNPAIRED, "分岐コマンドのペアが存在しません。"},
    {RC_BRANCH_NESTING, "分岐コマンドのネスト数が最大値超えが発生しました。"},
    {RC_COMMAND_NOT_IN_MODE, "現在のモードでは動作できないコマンドを発見しました。"},
    {RC_PACKET_TOO_SHORT, "コマンドヘッダーの指定サイズに対してコマンドパケット長が足りていません。"},
    {RC_LINK_ERROR, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {RC_LINK_ERROR_601, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {RC_LINK_ERROR_602, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {RC_LINK_RECEIVE_TIMEOUT, "KOR-TARVIK2との通信で受信タイムアウトが発生しました。"},
    {RC_LINK_ERROR_604, "KOR-TARVIK2との通信でエラーが発生しました。"},
    {RC_LINK_RECEIVE_TIMEOUT_605, "KOR-TARVIK2との通信で受信タイムアウトが発生しました。"},
    {RC_LINK_BUFFER_OVERFLOW, "KOR-TARVIK2との通信でバッファオーバーフローが発生しました。"},
    {RC_USB_HEADER_INVALID, "USBパケットヘッダーが不正です。"},
    {RC_USB_PACKET_NUMBER, "USBパケット番号が不正です。"},
    {RC_USB_SEND_TIMEOUT, "USBパケット送信でタイムアウトが発生しました。"},
    {RC_USB_PACKET_SIZE, "USBパケットサイズが不正です。"},
    {RC_USB_RECEIVE_TIMEOUT, "USBパケット受信でタイムアウトが発生しました。"},
    {RC_I2C_NO_POWER, "I2C通信でKOR-TARVIK2に電源が供給されていません。"},
    {RC_I2C_COMM_ERROR, "I2C通信で通信エラーが発生しました。"},
    {RC_SPI_NO_DUALQUAD_INST, "SPI通信でDUAL/QUAD通信のインストラクションの設定がありません。"},
    {RC_SPI_NO_QUAD_ENABLE, "SPI通信でQUAD通信のEnableコマンドの設定がありません。"},
    {RC_SPI_STATUS_ERROR, "SPI通信でステータスエラーが発生しました。"},
    {RC_SPI_COMM_TIMEOUT, "SPI通信でタイムアウトが発生しました。"},
    {RC_SPI_NO_POWER, "SPI通信でKOR-TARVIK2に電源が供給されていません。"},
    {RC_SPI_PARAMETER, "SPI通信でパラメーターに異常があります。"},
    {RC_DEVICE_LOCKED, "デバイスすでにロックされています。"},
    {RC_LOCK_FAILED, "デバイスのロックに失敗しました。"},
    {RC_DEVICE_MISSING, "デバイスが見つかりませんでした。"},
    {RC_DEVICE_BUSY, "デバイスはアクセス中です。"},
    {RC_CANCELLED, "実行をキャンセルしました。"},
    {RC_NO_SECTOR, "対象のセクタが設定されていません。"},
    {RC_SECTOR_RANGE_INVALID, "設定したセクタ範囲が不正です。"},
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
  if (code >= 1) return "KOR-TARVIKの処理中に Win32のエラーが発生しました。";
  const char* message = FindResultMessage(code);
  return message ? message : "未定義のエラーが発生しました。";
}

std::string FormatResultCodeBox(ResultCode code) {
  return "KOR-TARVIK エラー: " + std::to_string(code) + "\n\n" + ResultCodeMessage(code);
}

std::string FormatOsErrorInfo(int errorNumber) {
  char number[32];
  std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(errorNumber));
  // ETIMEDOUT is this system's number for the time-out that gets a short notice of its own
  // instead of the system's text.
  if (errorNumber == ETIMEDOUT) return std::string("タイムアウト発生！") + "\n Win32ErrorCode : " + number;
  char buffer[256];
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  if (text && *text && std::strncmp(text, "Unknown error", 13) != 0)
    return std::string(text) + "\n Win32ErrorCode : " + number;
  return std::string(" Win32 システムエラーコード：") + number;
}

}  // namespace chipwright
