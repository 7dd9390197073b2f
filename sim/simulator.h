// The simulated controller module with its network, served on a byte stream:
// a pseudo-terminal, a TCP listener on loopback or an in-process socket pair.
// One I/O thread per running simulator, started by Start* and joined by Stop
// (and by the destructor). Every call is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSimModule;

// Network description loaded from JSON. Errors are texts that name the file,
// the field and the problem ("net.json: nodes[3].id: 0 is outside 1..232").
struct SimLoadResult {
  bool ok = false;
  std::string error;
};

class CSimulator {
 public:
  CSimulator();
  ~CSimulator();  // stops and joins
  CSimulator(const CSimulator&) = delete;
  CSimulator& operator=(const CSimulator&) = delete;

  // Load before starting. A failed load leaves the simulator unloaded.
  SimLoadResult LoadNetworkFile(const std::string& path);
  SimLoadResult LoadNetworkText(const std::string& jsonText, const std::string& sourceName);
  // The built-in demo network (the same house as tests/networks/demo-house.json).
  SimLoadResult LoadDemoNetwork();
  static const char* DemoNetworkJson();

  // Seed of every random choice (link loss, garbage bytes); default 1.
  // Takes effect at the next Start*.
  void SetSeed(uint64_t seed);

  // Creates a pseudo-terminal; returns the slave path ("" on failure, see
  // LastError). With a non-empty symlinkPath that path becomes a symlink to
  // the slave (an existing symlink there is replaced, any other file is not).
  std::string StartPty(const std::string& symlinkPath = "");
  // Listens on 127.0.0.1:port (0 = any free port); returns the bound port or 0.
  // One host connection is served at a time.
  uint16_t StartTcp(uint16_t port);
  // In-process byte stream: returns the host end of a socket pair (the caller
  // owns and closes it), or -1.
  int StartPair();

  // Stops the I/O thread and joins it; closes the pty/socket; removes the
  // symlink. Safe to call twice.
  void Stop();
  bool Running() const;

  // One control command per call, the same language as kelvra-sim's standard
  // input ("help" lists it): "press 5", "fault nak 3", "fault silence on",
  // "unplug 7", "emulate wire on", ... Returns the reply text; a refused
  // command's reply starts with "error: ".
  std::string Control(const std::string& line);
  // Shorthand for Control("press N").
  std::string PressButton(uint8_t nodeId);

  // Recording of the host's frames (tests compare them byte for byte). Takes
  // effect on the running module; ignored when none runs.
  void SetRecordHostFrames(bool on);
  // The frames recorded since the last call, oldest first.
  std::vector<std::vector<uint8_t>> TakeHostFrames();

  // Requests whose length did not fit the module's node-ID mode (0 when none runs).
  uint64_t MalformedRequests() const;

  std::string LastError() const;
  const std::string& DevicePath() const { return devicePath_; }

 private:
  struct Io;
  bool StartCommon(std::string& error);
  void RunLoop();

  std::mutex lifeMutex_;      // serialises Start* and Stop
  mutable std::mutex mutex_;  // guards module_, io_ and lastError_
  std::unique_ptr<CSimModule> module_;
  std::string networkText_;
  std::string networkSource_;
  uint64_t seed_ = 1;
  std::string lastError_;
  std::string devicePath_;
  std::string symlinkPath_;
  std::unique_ptr<Io> io_;
  std::thread thread_;
};
