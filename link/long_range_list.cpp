/*
 * Turns one segment answer of the Long Range node list into node IDs. It first checks that the
 * echoed segment is the one asked for, then clamps the mask length to one segment and then to the
 * bytes present, and reports in problem the last clamp or any IDs above the LR maximum.
 */
#include "link/long_range_list.h"

LongRangeSegment DecodeLongRangeSegment(const uint8_t* bytes, size_t count, uint8_t segment)
{
  LongRangeSegment out;
  if (bytes == nullptr || count < 3) {
    out.problem = "Long Range node list: answer too short";
    return out;
  }
  if (bytes[1] != segment) {
    out.problem = "Long Range node list: segment " + std::to_string(bytes[1]) + " answered where " +
                  std::to_string(segment) + " was asked";
    return out;
  }
  // The answer counts as valid before any clamping, so a trimmed mask still yields its nodes.
  out.valid = true;
  out.more = bytes[0] != 0;
  size_t length = bytes[2];
  if (length > LONG_RANGE_SEGMENT_BYTES) {
    out.problem = "Long Range node list: segment " + std::to_string(segment) + " mask of " + std::to_string(length) +
                  " bytes cut to " + std::to_string(LONG_RANGE_SEGMENT_BYTES);
    length = LONG_RANGE_SEGMENT_BYTES;
  }
  if (length > count - 3) {
    out.problem = "Long Range node list: segment " + std::to_string(segment) + " mask runs past the frame (" +
                  std::to_string(length) + " bytes said, " + std::to_string(count - 3) + " there)";
    length = count - 3;
  }
  bool beyond = false;
  for (size_t j = 0; j < length; ++j) {
    for (unsigned i = 0; i < 8; ++i) {
      if ((bytes[3 + j] & (1u << i)) == 0) continue;
      // For example, segment 1, byte 2, bit 3 gives 256 + 1024 + 16 + 3 = 1299.
      const unsigned id = NODE_ID_LR_FIRST + 1024u * segment + 8u * unsigned(j) + i;
      if (id > NODE_ID_LR_MAX) {
        beyond = true;
        continue;
      }
      out.nodes.push_back(NodeId(id));
    }
  }
  // problem holds one message. A later length clamp overwrites an earlier one, and the above-4000
  // note is set only when no clamp was reported.
  if (beyond && out.problem.empty()) out.problem = "Long Range node list: node IDs above 4000 ignored";
  return out;
}
