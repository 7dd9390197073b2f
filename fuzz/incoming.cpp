// Decoding of what the network sends: application commands, bridge commands,
// controller updates (node information) and the node table they fill. The link
// is not open, so the protocol-info request of an update returns at once.
// First byte: which handler (and the high byte of a 16-bit node ID); then two header bytes; the rest is the command,
// handed over in a buffer of exactly its length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "health/engine.h"
#include "network/incoming.h"
#include "network/node_table.h"
#include "services/logging.h"

namespace {
bool Setup()
{
  TheLogging().SetStdoutEcho(false);
  NetworkHealth_InstallHooks();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool ready = Setup();
  (void)ready;
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  const uint8_t a = data[1];
  const uint8_t b = data[2];
  size_t rest = size - 3;
  if (rest > 255) rest = 255;
  const std::vector<uint8_t> bytes(data + 3, data + 3 + rest);
  const uint8_t* cmd = bytes.empty() ? nullptr : bytes.data();
  const uint8_t length = uint8_t(rest);
  // Selector bits 2..5 give the node ID's high byte: Long Range IDs and IDs no network holds.
  const NodeId node = NodeId((((selector >> 2) & 0x0F) << 8) | b);

  switch (selector % 4) {
    case 0: ApplicationCommandHandler(a, node, cmd, length); break;
    case 1:
      ApplicationControllerUpdate(a, node, cmd, length);
      DumpNodeInfo(b);
      break;
    case 2: {
      // Bridge: the first command byte (if any) is the mask length, the mask follows.
      const uint8_t maskLength = length > 0 ? bytes[0] : 0;
      const bool haveMask = length > 0 && size_t(maskLength) + 1 <= bytes.size();
      const uint8_t* mask = haveMask ? bytes.data() : nullptr;
      const size_t skip = haveMask ? size_t(maskLength) + 1 : 0;
      const uint8_t* bridged = bytes.size() > skip ? bytes.data() + skip : nullptr;
      ApplicationCommandHandler_Bridge(a, node, NodeId(node ^ a), mask, bridged, uint8_t(bytes.size() - skip));
      break;
    }
    case 3:
      NodeTable.SetNodeInformation(node, cmd, length);
      DumpNodeInfo(b);
      break;
  }
  return 0;
}
