// Requests for the radio figures of modern modules: Serial API setup of the
// extended transmit status, and the background RSSI.
#include "link/serialapi.h"

namespace {
// Response payload bytes: [LEN][0x01][FUNC][payload...].
inline size_t PayloadCount(uint8_t byLen) { return byLen > 3 ? size_t(byLen - 3) : 0; }
}  // namespace

bool CSerialAPI::SerialAPI_SetupSupports(uint8_t subcommand, bool* answered)
{
  uint8_t response[256];
  const uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_SERIAL_API_SETUP).Add(SERIAL_API_SETUP_GET_SUPPORTED), response);
  const size_t count = PayloadCount(byLen);
  if (answered != nullptr) *answered = count > 0;
  // [sub-command echo, 0 = unknown][flags][bitmask...]
  if (count < 2 || response[3] != SERIAL_API_SETUP_GET_SUPPORTED) return false;
  return SetupSupportsSubcommand(response + 4, count - 1, subcommand);
}

uint8_t CSerialAPI::SerialAPI_SetupTxStatusReport(bool enable)
{
  uint8_t response[256];
  const uint8_t byLen = Exchange(
      CRequestFrame(FUNC_ID_SERIAL_API_SETUP).Add(SERIAL_API_SETUP_TX_STATUS_REPORT).Add(enable ? 1 : 0), response);
  const size_t count = PayloadCount(byLen);
  if (count == 0) return SERIAL_API_SETUP_NO_ANSWER;
  if (response[3] != SERIAL_API_SETUP_TX_STATUS_REPORT) return SERIAL_API_SETUP_UNSUPPORTED;
  // [echo][success]; a missing success byte is no success.
  return count >= 2 && response[4] != 0 ? SERIAL_API_SETUP_OK : SERIAL_API_SETUP_REFUSED;
}

bool CSerialAPI::ZW_GetBackgroundRSSI(BackgroundRssi* out)
{
  uint8_t response[256];
  const uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_GET_BACKGROUND_RSSI), response);
  const BackgroundRssi decoded = DecodeBackgroundRssi(response + 3, PayloadCount(byLen));
  if (out != nullptr) *out = decoded;
  return decoded.channelCount > 0;
}
