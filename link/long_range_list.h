// The Long Range node list (0xDA): asked segment by segment, each answer
// [more][segment][n][n mask bytes] covering node IDs 256 + 1024 x segment on
// (bit i of byte j: node 256 + 1024 x segment + 8j + i). Pure decoding with
// every length bounded: a mask longer than a segment or than the frame, a
// segment number that is not the one asked for, node IDs past 4000 and a
// module that says "more" after the last segment IDs up to 4000 need are cut
// and said in `problem`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/node_id.h"

constexpr uint8_t FUNC_ID_GET_LONG_RANGE_NODES = 0xDA;
constexpr size_t LONG_RANGE_SEGMENT_BYTES = 128;  // 1024 node IDs
// Segments 0..3 reach node ID 4351 >= 4000.
constexpr uint8_t LONG_RANGE_SEGMENT_COUNT = 4;

struct LongRangeSegment {
  bool valid = false;  // false: the answer was not this segment's (nothing taken from it)
  bool more = false;   // the module has a next segment
  std::vector<NodeId> nodes;
  std::string problem;  // "" when the answer was clean
};

// `bytes`: the answer's payload (`count` bytes).
LongRangeSegment DecodeLongRangeSegment(const uint8_t* bytes, size_t count, uint8_t segment);
