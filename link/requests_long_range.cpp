// Requests of 800-series modules: the setup sub-commands that say and switch
// the node-ID mode and the region, and the Long Range channel.
#include <algorithm>
#include <cstring>

#include "link/long_range_list.h"
#include "link/serialapi.h"

namespace {
constexpr uint8_t FUNC_ID_GET_LONG_RANGE_CHANNEL = 0xDB;
// Counts the payload bytes after [LEN][TYPE][FUNC]. Both byLen 0 (no answer) and byLen 3 give 0.
inline size_t PayloadCount(uint8_t byLen) { return byLen > 3 ? size_t(byLen - 3) : 0; }
}  // namespace

CSerialAPI::SetupSupport CSerialAPI::SerialAPI_SetupGetSupported()
{
  SetupSupport support;
  uint8_t response[256];
  const uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_SERIAL_API_SETUP).Add(SERIAL_API_SETUP_GET_SUPPORTED), response);
  const size_t count = PayloadCount(byLen);
  // answered marks a module that replied at all, even when its reply is rejected just below.
  support.answered = count > 0;
  // [sub-command echo, 0 = unknown][flags][bitmask...]
  if (count < 2 || response[3] != SERIAL_API_SETUP_GET_SUPPORTED) return support;
  // Everything after the echo is copied, flags byte included. For example, count 10 copies 9
  // bytes, clipped to the size of support.bytes.
  support.count = std::min(count - 1, sizeof support.bytes);
  std::memcpy(support.bytes, response + 4, support.count);
  return support;
}

uint8_t CSerialAPI::SerialAPI_SetupRegionGet(uint8_t* region)
{
  uint8_t response[256];
  const uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_SERIAL_API_SETUP).Add(SERIAL_API_SETUP_RF_REGION_GET), response);
  const size_t count = PayloadCount(byLen);
  // The checks run in order: no payload, then a different echoed sub-command, then a payload too
  // short to carry the region.
  if (count == 0) return SERIAL_API_SETUP_NO_ANSWER;
  if (response[3] != SERIAL_API_SETUP_RF_REGION_GET) return SERIAL_API_SETUP_UNSUPPORTED;
  if (count < 2) return SERIAL_API_SETUP_REFUSED;
  if (region != nullptr) *region = response[4];
  return SERIAL_API_SETUP_OK;
}

uint8_t CSerialAPI::SerialAPI_SetupNodeIdType(NodeIdWidth width)
{
  const uint8_t type = width == NodeIdWidth::Word ? SERIAL_API_NODE_ID_TYPE_16_BIT : SERIAL_API_NODE_ID_TYPE_8_BIT;
  uint8_t response[256];
  const uint8_t byLen =
      Exchange(CRequestFrame(FUNC_ID_SERIAL_API_SETUP).Add(SERIAL_API_SETUP_NODE_ID_TYPE_SET).Add(type), response);
  const size_t count = PayloadCount(byLen);
  if (count == 0) return SERIAL_API_SETUP_NO_ANSWER;
  if (response[3] != SERIAL_API_SETUP_NODE_ID_TYPE_SET) return SERIAL_API_SETUP_UNSUPPORTED;
  // A second payload byte of 0 is the module's refusal.
  if (count < 2 || response[4] == 0) return SERIAL_API_SETUP_REFUSED;
  // The link switches its node-ID width only once the module has confirmed, so later frames are
  // built in the mode the module is in.
  SetNodeWidth(width);
  return SERIAL_API_SETUP_OK;
}

bool CSerialAPI::ZW_GetLongRangeChannel(uint8_t* channel)
{
  uint8_t response[256];
  const uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_GET_LONG_RANGE_CHANNEL), response);
  // With no payload, channel is left untouched and false is returned.
  if (PayloadCount(byLen) == 0) return false;
  if (channel != nullptr) *channel = response[3];
  return true;
}

std::vector<NodeId> CSerialAPI::ZW_GetLongRangeNodes(std::vector<std::string>& problems)
{
  std::vector<NodeId> nodes;
  // At most four segments are asked for. The loop stops at the first one with no answer, an
  // invalid answer or no "more" flag, and nodes from earlier segments are kept.
  for (uint8_t segment = 0; segment < LONG_RANGE_SEGMENT_COUNT; ++segment) {
    uint8_t response[256];
    const uint8_t byLen = Exchange(CRequestFrame(FUNC_ID_GET_LONG_RANGE_NODES).Add(segment), response);
    if (byLen == 0) {
      problems.push_back("Long Range node list: no answer for segment " + std::to_string(segment));
      break;
    }
    // response+3 skips LEN, TYPE and FUNC, so the decoder sees [more][segment][n][mask].
    const LongRangeSegment decoded = DecodeLongRangeSegment(response + 3, PayloadCount(byLen), segment);
    if (!decoded.problem.empty()) problems.push_back(decoded.problem);
    if (!decoded.valid) break;
    nodes.insert(nodes.end(), decoded.nodes.begin(), decoded.nodes.end());
    if (!decoded.more) break;
    // Segment 3 still saying "more" ends the loop anyway, since later segments would hold IDs past
    // 4000; this only records a problem.
    if (segment + 1 == LONG_RANGE_SEGMENT_COUNT)
      problems.push_back("Long Range node list: the module says more after node ID 4000 - stopped there");
  }
  return nodes;
}
