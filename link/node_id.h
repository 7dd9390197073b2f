// Node IDs of every layer: classic Z-Wave nodes 1..232 and Long Range (LR)
// nodes 256..4000 in one type. How a frame carries a node ID (one byte or two,
// most significant first) is the link's business alone: it follows the mode the
// module is in (NodeIdWidth).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

using NodeId = uint16_t;

constexpr NodeId NODE_ID_CLASSIC_MAX = 232;
constexpr NodeId NODE_ID_LR_FIRST = 256;
constexpr NodeId NODE_ID_LR_MAX = 4000;

inline bool IsClassicNodeId(unsigned id) { return id >= 1 && id <= NODE_ID_CLASSIC_MAX; }
inline bool IsLongRangeNodeId(unsigned id) { return id >= NODE_ID_LR_FIRST && id <= NODE_ID_LR_MAX; }
// A node ID a network can hold: 1..232 or 256..4000.
inline bool IsNetworkNodeId(unsigned id) { return IsClassicNodeId(id) || IsLongRangeNodeId(id); }

// Bytes per node ID in the Serial API frames: 1 (classic modules, and 800-series
// modules in 8-bit mode) or 2 (16-bit mode).
enum class NodeIdWidth : uint8_t { Byte = 1, Word = 2 };

// Writes `id` at `out` in the width's form; false (nothing written) when the
// ID does not fit one byte in 8-bit mode.
inline bool EncodeNodeId(NodeIdWidth width, NodeId id, uint8_t* out)
{
  if (width == NodeIdWidth::Word) {
    out[0] = uint8_t(id >> 8);
    out[1] = uint8_t(id);
    return true;
  }
  if (id > 0xFF) return false;
  out[0] = uint8_t(id);
  return true;
}

// Reads a node ID at `position` of `bytes` (`count` bytes long); bytes past the
// end read as 0.
inline NodeId DecodeNodeId(NodeIdWidth width, const uint8_t* bytes, size_t count, size_t position)
{
  auto at = [&](size_t i) -> unsigned { return i < count ? bytes[i] : 0u; };
  if (width == NodeIdWidth::Word) return NodeId((at(position) << 8) | at(position + 1));
  return NodeId(at(position));
}

// "%03u" for classic IDs, "%04u" for LR IDs: classic output stays as it was.
inline const char* NodeIdFormat(unsigned id) { return id > 999 || id >= NODE_ID_LR_FIRST ? "%04u" : "%03u"; }

// The ID as the node lists print it: "005", "232", "0256".
inline std::string FormatNodeId(unsigned id)
{
  char text[12];
  std::snprintf(text, sizeof text, NodeIdFormat(id), id);
  return text;
}
