// A scripted link for the health engine and a fixture that runs the engine over
// a small network on the test's thread: send completions wait in a queue until
// the test drains them, timers run on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "health/context.h"
#include "health/engine.h"
#include "health/health_link.h"
#include "health/report.h"
#include "network/node_table.h"
#include "tests/fixtures/manual_clock.h"
#include "tests/fixtures/recording_window.h"

class CFakeHealthLink : public CHealthLink {
 public:
  struct SentFrame {
    uint8_t nodeId;
    std::vector<uint8_t> data;
    uint8_t txOptions;
  };
  struct NodeScript {
    bool refuse = false;  // SendData answers 0
    uint8_t txStatus = 0;
    uint16_t txTime = 3;
    uint8_t lwrResult = 1;
    uint8_t route[5] = {0, 0, 0, 0, 3};
  };

  uint8_t SendData(NodeId nodeId, const uint8_t* data, uint8_t length, uint8_t txOptions, SendDataDone done) override
  {
    sent.push_back({nodeId, std::vector<uint8_t>(data, data + length), txOptions});
    if (onSend) onSend(nodeId);
    const NodeScript& script = scripts[nodeId];
    if (script.refuse || portLost) return 0;
    if (loseAfterFrames >= 0 && static_cast<int>(sent.size()) > loseAfterFrames) {
      portLost = true;  // the device went away with this frame: neither sent nor answered
      return 0;
    }
    if (inlineCompletions) {
      done(script.txStatus, script.txTime);
      return 1;
    }
    pending.push_back([=] { done(script.txStatus, script.txTime); });
    return 1;
  }
  uint8_t GetLastWorkingRoute(uint8_t nodeId, uint8_t* route) override
  {
    ++lwrReads[nodeId];
    const NodeScript& script = scripts[nodeId];
    std::memcpy(route, script.route, 5);
    return script.lwrResult;
  }
  uint8_t RequestNodeInfo(uint8_t nodeId, TxStatusDone) override
  {
    nodeInfoRequests.push_back(nodeId);
    if (onNodeInfoRequest) onNodeInfoRequest(nodeId);
    return nodeInfoAccepted ? 1 : 0;
  }
  void GetRoutingInfo(uint8_t nodeId, uint8_t* mask, uint8_t, uint8_t removeNonRepeaters) override
  {
    const auto& table = removeNonRepeaters ? repeaterNeighbors : allNeighbors;
    auto it = table.find(nodeId);
    if (it == table.end()) return;
    for (uint8_t n : it->second) mask[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
  }
  uint8_t GetSUCNodeID() override { return 0; }
  bool PortLost() override { return portLost; }
  void MemoryGetID(uint8_t* homeId, uint8_t* nodeId) override
  {
    const uint8_t id[4] = {0xC0, 0xFF, 0xEE, 0x01};
    std::memcpy(homeId, id, 4);
    *nodeId = controllerId;
  }

  // Runs waiting completions (and those they queue) up to `limit`; returns how many ran.
  size_t Drain(size_t limit = 1000000)
  {
    size_t ran = 0;
    while (!pending.empty() && ran < limit) {
      auto completion = std::move(pending.front());
      pending.pop_front();
      completion();
      ++ran;
    }
    return ran;
  }
  size_t SentTo(uint8_t nodeId) const
  {
    return static_cast<size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const SentFrame& f) { return f.nodeId == nodeId; }));
  }

  uint8_t controllerId = 1;
  bool nodeInfoAccepted = true;
  bool inlineCompletions = false;
  bool portLost = false;
  int loseAfterFrames = -1;  // >= 0: the port goes away at the frame after this many
  std::map<uint8_t, NodeScript> scripts;
  std::map<uint8_t, std::vector<uint8_t>> allNeighbors;
  std::map<uint8_t, std::vector<uint8_t>> repeaterNeighbors;
  std::vector<SentFrame> sent;
  std::map<uint8_t, int> lwrReads;
  std::vector<uint8_t> nodeInfoRequests;
  std::deque<std::function<void()>> pending;
  // Called as a frame / node information request is handed over (before its answer).
  std::function<void(uint8_t)> onSend;
  std::function<void(uint8_t)> onNodeInfoRequest;
};

// The engine over a fake link, a recording window and manual timers. Nodes under
// test get command classes (no PowerLevel) unless a test clears them, so no
// node-information phase and no power level check runs by default.
class HealthEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    fixture = this;
    NodeTable.Clear();
    context = std::make_unique<NetworkHealthContext>();
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetLink(&link);
    NetworkHealth_SetReinitialise(&Reinitialise);
    reportDir = std::filesystem::temp_directory_path() /
                ("kt_health_" + std::to_string(::getpid()) + "_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(reportDir);
    std::filesystem::create_directories(reportDir);
    NetworkHealth_SetReportDirectory(reportDir.string());
    TestBusy = 0;
    SetNodes({2, 3});
  }
  void TearDown() override
  {
    link.pending.clear();
    if (NetworkHealth_TestActive()) {  // leave no chain behind for the next test
      NetworkHealth_StopTest();
      link.Drain();
    }
    NetworkHealth_SetLink(nullptr);
    NetworkHealth_SetReinitialise(nullptr);
    NetworkHealth_SetContext(nullptr);
    NetworkHealth_SetReportDirectory("");
    NodeTable.Clear();
    TestBusy = 0;
    std::filesystem::remove_all(reportDir);
    fixture = nullptr;
  }

  void SetNodes(std::vector<uint8_t> nodes)
  {
    nodesUnderTest = std::move(nodes);
    static const uint8_t info[] = {0x04, 0x10, 0x01, 0x20, 0x25, 0x86};
    for (uint8_t n : nodesUnderTest) NodeTable.SetNodeInformation(n, info, sizeof info);
  }
  void ClearCommandClasses(uint8_t nodeId)
  {
    static const uint8_t bare[] = {0x04, 0x10, 0x01};
    NodeTable.SetNodeInformation(nodeId, bare, sizeof bare);
  }
  uint8_t Initialise()
  {
    uint8_t capabilities[40] = {};
    for (uint8_t f : supportedFunctions) capabilities[8 + (f - 1) / 8] |= static_cast<uint8_t>(1u << ((f - 1) % 8));
    uint8_t flirs[HEALTH_MAX_NODES] = {};
    return NetworkManagement_NetworkHealth_Init(capabilities, nodesUnderTest.data(),
                                                static_cast<uint8_t>(nodesUnderTest.size()), flirs,
                                                static_cast<uint8_t>(nodesUnderTest.size()), context.get());
  }
  static void Reinitialise() { fixture->Initialise(); }

  // Message-list entries holding text, counted from the last MarkMessages().
  int CountMessages(const std::string& text) const
  {
    int count = 0;
    const auto messages = window->Messages();
    for (size_t i = messageMark; i < messages.size(); ++i)
      if (messages[i].find(text) != std::string::npos) ++count;
    return count;
  }
  void MarkMessages() { messageMark = window->Messages().size(); }
  std::vector<std::filesystem::path> ReportFiles(const std::string& extension = ".txt") const
  {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(reportDir))
      if (entry.path().extension() == extension) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  // The text of the only text report written, or "" when there is not exactly one.
  std::string ReadReport() const
  {
    auto files = ReportFiles();
    if (files.size() != 1) return "";
    std::ifstream in(files[0]);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  NodeHealthRecord& Record(uint8_t nodeId) { return context->nodes[nodeId - 1]; }

  static inline HealthEngineFixture* fixture = nullptr;
  CScopedRecordingWindow window;
  CManualTimers timers;
  CFakeHealthLink link;
  std::unique_ptr<NetworkHealthContext> context;
  std::vector<uint8_t> nodesUnderTest;
  std::vector<uint8_t> supportedFunctions{0x13, 0x48, 0x56, 0x60, 0x80, 0x92};
  std::filesystem::path reportDir;
  size_t messageMark = 0;
};
