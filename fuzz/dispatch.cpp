// Arbitrary REQ frames into CSerialAPI::DispatchRequest on a link that is open
// on the simulator (so handlers that ask the module something get an answer).
// Completion callbacks are registered for each argument shape; they read every
// byte they are given. The frame is handed over in a buffer of exactly its
// length, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "health/engine.h"
#include "health/signal.h"
#include "link/serialapi.h"
#include "network/incoming.h"
#include "network/startup.h"
#include "services/logging.h"
#include "sim/simulator.h"

namespace {

volatile uint32_t sink = 0;

void Touch(const uint8_t* bytes, uint8_t count)
{
  for (uint8_t i = 0; i < count; ++i) sink = sink + bytes[i];
}
void OnStatus(uint8_t status) { sink = sink + status; }
// Reads every figure of the extended status and adds it to a node's figures.
void OnSendData(uint8_t status, uint16_t txTime)
{
  sink = sink + status + txTime;
  const TxStatusReport* report = CSerialAPI::CurrentTxStatusReport();
  if (report == nullptr) return;
  for (int hop = 0; hop < TX_REPORT_MAX_HOPS; ++hop) sink = sink + uint8_t(report->HopRssi(hop).dbm);
  sink = sink + uint8_t(report->noiseFloor.dbm) + uint8_t(report->destinationAckRssi.dbm) + report->repeaters[3];
  static NodeHealthRecord record{};
  record.nodeId = 2;
  NetworkHealth_AddSignalReport(&record, 1, *report);
  const std::string text = NetworkHealth_SignalText(record);
  sink = sink + uint32_t(text.size());
  if (record.signal.reports == UINT8_MAX) NetworkHealth_ResetSignal(&record);
}
void OnNodeInfo(uint8_t status, NodeId nodeId, const uint8_t* info, uint8_t infoLength)
{
  sink = sink + status + nodeId;
  if (info != nullptr) Touch(info, infoLength);
}
void OnNoArg() { sink = sink + 1; }

// The simulator and the open link; closed and joined at exit.
struct CDispatchRig {
  CSimulator simulator;
  CDispatchRig()
  {
    CSerialAPI& api = TheSerialAPI();
    TheLogging().SetStdoutEcho(false);
    NetworkHealth_InstallHooks();
    simulator.LoadDemoNetwork();
    const std::string path = simulator.StartPty();
    if (path.empty() ||
        !api.Open(path, 0, ApplicationCommandHandler, ApplicationCommandHandler_Bridge, LinkEventHandler)) {
      std::fprintf(stderr, "fuzz_dispatch: no simulated module: %s\n", simulator.LastError().c_str());
      std::abort();
    }
    api.SetApplicationControllerUpdate(ApplicationControllerUpdate);
    const uint8_t basicGet[] = {0x20, 0x02};
    api.ZW_SendData(2, basicGet, sizeof basicGet, TRANSMIT_OPTION_ACK, OnSendData);
    api.ZW_SendTestFrame(2, 0, OnStatus);
    api.ZW_RequestNodeInfo(2, OnStatus);
    api.ZW_AddNodeToNetwork(0x05, OnNodeInfo);
    api.ZW_SetLearnMode(0, OnNodeInfo);
    api.ZW_MemoryPutBuffer(0, basicGet, sizeof basicGet, OnNoArg);
  }
  ~CDispatchRig()
  {
    TheSerialAPI().Close();
    simulator.Stop();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static CDispatchRig rig;
  if (size == 0) return 0;
  const size_t length = size > 255 ? 255 : size;
  std::vector<uint8_t> frame(data, data + length);
  // The type byte's lowest bit picks the node-ID mode: frames are read one-byte and two-byte.
  TheSerialAPI().SetNodeWidth(length > 1 && (data[1] & 0x01) ? NodeIdWidth::Word : NodeIdWidth::Byte);
  frame[0] = uint8_t(length);
  if (length > 1) frame[1] = FRAME_TYPE_REQ;
  TheSerialAPI().DispatchRequest(frame.data(), uint8_t(length));
  return 0;
}
