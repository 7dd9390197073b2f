// The simulated controller module: a pure, clock-driven core. Host bytes go in
// through Receive, due work runs in Advance, bytes for the host come out of
// TakeOutput; NextDeadline says when Advance must run next. Not thread-safe:
// CSimulator serialises the calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_line.h"
#include "sim/sim_network.h"
#include "sim/sim_radio.h"
#include "sim/sim_scheduler.h"
#include "sim/sim_types.h"

// Faults above the line: responses and completions.
struct SimModuleFaults {
  int64_t lateMs = 0;  // delay of the next `lateCount` responses
  int lateCount = 0;
  int noResponse = 0;   // drop the next N responses
  int noCallback = 0;   // drop the next N completions
  int dupCallback = 0;  // send the next N completions twice
  int restart = 0;      // the next N SendData: the module restarts instead of completing
};

// Requests of the host answered with a response, which the host waits for.
bool SimAwaitsResponse(uint8_t func);

enum class SimAddState : uint8_t { Idle, Ready, Busy, ProtocolDone };
enum class SimRemoveState : uint8_t { Idle, Ready, Busy, Removed };

class CSimModule {
 public:
  CSimModule(SimNetwork network, uint64_t seed);

  void Receive(const uint8_t* data, size_t len, SimTime now);
  void Advance(SimTime now);
  std::vector<uint8_t> TakeOutput(SimTime now) { return line_.TakeOutput(now); }
  std::optional<SimTime> NextDeadline(SimTime now) const;

  // Text control language (see "help"); a refused command answers "error: ...".
  std::string Control(const std::string& line, SimTime now);
  std::string PressButton(uint8_t nodeId, SimTime now);

  // The device went away ("fault gone"); the I/O side closes the stream.
  bool Gone() const { return gone_; }
  void ClearGone() { gone_ = false; }

  void SetRadioEmulation(bool on) { radioEmulation_ = on; }
  SimLine& Line() { return line_; }
  SimRadio& Radio() { return radio_; }
  SimNetwork& Network() { return net_; }
  SimModuleFaults& Faults() { return faults_; }
  uint8_t RfPowerLevel() const { return rfPowerLevel_; }
  // Keeps every acknowledged host frame ([LEN][TYPE][FUNC][payload]) in order
  // while on; TakeHostFrames hands them over and empties the record.
  void SetRecordHostFrames(bool on) { recordHostFrames_ = on; }
  // Requests whose length did not fit the node-ID mode the module was in, and
  // the first of them as text.
  uint64_t MalformedRequests() const { return malformedRequests_; }
  const std::vector<std::string>& MalformedLog() const { return malformedLog_; }
  bool WideNodeIds() const { return wideNodeIds_; }
  std::vector<std::vector<uint8_t>> TakeHostFrames() { return std::move(hostFrames_); }

 private:
  // Request handling (sim_requests.cpp).
  void HandleFrame(const uint8_t* frame, uint8_t len, SimTime now);
  void HandleSendData(const uint8_t* p, size_t n, SimTime now);
  void HandleSerialApiSetup(const uint8_t* p, size_t n, SimTime now);
  // The extended transmit status after the ticks, from the link model.
  std::vector<uint8_t> TxStatusReportBytes(uint8_t node, const SimTxResult& tx) const;
  int8_t NoiseAt(uint8_t node, int channel) const;

 public:
  // The module restarts: forgets what it was doing and the host's setup,
  // then sends "Serial API started" with `reason`.
  void Restart(uint8_t reason, SimTime now);

 private:
  void HandleSendTestFrame(const uint8_t* p, size_t n, SimTime now);
  void HandleNeighbourUpdate(const uint8_t* p, size_t n, SimTime now);
  void HandleRequestNodeInfo(const uint8_t* p, size_t n, SimTime now);
  void HandleRemoveFailed(const uint8_t* p, size_t n, SimTime now);
  void HandleSetLwr(const uint8_t* p, size_t n, SimTime now);
  void HandleSetDefault(const uint8_t* p, size_t n, SimTime now);
  std::vector<uint8_t> InitData() const;
  std::vector<uint8_t> Capabilities() const;
  std::vector<uint8_t> NodeInformation(const SimNode& node) const;

  // Node side (sim_node_app.cpp): what a node does with a delivered command,
  // inclusion and exclusion, unsolicited reports.
  void NodeCommand(uint8_t nodeId, std::vector<uint8_t> data, SimTime now);
  void FromNode(uint8_t nodeId, const std::vector<uint8_t>& payload, SimTime now, int64_t delayMs);
  void HandleAddNode(const uint8_t* p, size_t n, SimTime now);
  void HandleRemoveNode(const uint8_t* p, size_t n, SimTime now);
  void ScheduleReports(SimTime now);
  void FireReport(uint8_t nodeId, size_t index, SimTime now);

  // Output helpers.
  // `widen`: node IDs in the payload are in their one-byte form and take the
  // module's width; false for a payload built in its final form.
  void Respond(uint8_t func, std::vector<uint8_t> payload, SimTime now, bool widen = true);
  void Callback(uint8_t func, std::vector<uint8_t> payload, SimTime now, int64_t delayMs = 0);
  void SendRequest(uint8_t func, const std::vector<uint8_t>& payload, SimTime now, int64_t delayMs,
                   bool widen = true);
  int64_t RadioDelay(uint32_t ms) const { return radioEmulation_ ? int64_t(ms) : 0; }
  const SimNode* FindNode(uint8_t id) const;
  SimNode* FindNode(uint8_t id);
  uint8_t Own() const { return net_.controller.nodeId; }

  std::string ControlFault(const std::vector<std::string>& args, SimTime now);
  std::string Status() const;

  SimNetwork net_;
  SimRandom random_;
  SimScheduler scheduler_;
  SimBusyTime busy_;  // emulated wire and radio time (before line_, which refers to it)
  SimRadio radio_;
  SimLine line_;
  SimModuleFaults faults_;
  bool radioEmulation_ = false;
  bool gone_ = false;
  uint8_t rfPowerLevel_ = 0;
  bool txStatusReports_ = false;  // switched on by the host through 0x0B
  uint32_t epoch_ = 0;            // a restart drops what was scheduled before it
  std::array<uint32_t, 3> txTimers_{};
  std::set<uint8_t> failedNodes_;
  SimAddState addState_ = SimAddState::Idle;
  SimRemoveState removeState_ = SimRemoveState::Idle;
  uint8_t addCallbackId_ = 0, removeCallbackId_ = 0;
  uint8_t modeNode_ = 0;
  uint64_t requestsHandled_ = 0;
  // Node-ID mode (sim_node_width.cpp): requests are checked and brought to the
  // one-byte form the handlers read; what names a node on the way out is widened.
  bool wideNodeIds_ = false;
  uint64_t malformedRequests_ = 0;
  std::vector<std::string> malformedLog_;
  bool NarrowRequest(uint8_t func, std::vector<uint8_t>& payload);
  void WidenOutput(uint8_t type, uint8_t func, std::vector<uint8_t>& payload) const;
  void NoteMalformed(uint8_t func, size_t length, size_t expected);
  void HandleLongRangeRequest(uint8_t func, const uint8_t* p, size_t n, SimTime now);
  // A request naming a Long Range node (in 16-bit mode): `p` is its one-byte
  // form with that node as 0.
  uint16_t lrTarget_ = 0;
  void HandleLongRangeNode(uint8_t func, uint16_t id, const uint8_t* p, size_t n, SimTime now);
  // The extended transmit status of a frame to a Long Range node (nullptr: none such).
  std::vector<uint8_t> LongRangeTxStatusReport(const SimLongRangeNode* node, bool ok) const;
  std::set<uint16_t> failedLongRange_;
  bool recordHostFrames_ = false;
  std::vector<std::vector<uint8_t>> hostFrames_;
};
