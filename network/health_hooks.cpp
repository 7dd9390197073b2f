/*
 * Keeps the installed network health callbacks in five separate atomics. SetNetworkHealthHooks
 * stores each member, and GetNetworkHealthHooks loads each one into a fresh struct, so readers get
 * a copy without locking. Because members are stored one at a time, a reader that overlaps an
 * install may get some old and some new hooks.
 */
#include "network/health_hooks.h"

#include <atomic>

namespace {

// One atomic per hook: hooks are read on the dispatcher thread while a test or
// the front end may install them.
std::atomic<decltype(NetworkHealthHooks::initialise)> hookInitialise{nullptr};
std::atomic<decltype(NetworkHealthHooks::nodeInformationReceived)> hookNodeInformation{nullptr};
std::atomic<decltype(NetworkHealthHooks::versionReportReceived)> hookVersionReport{nullptr};
std::atomic<decltype(NetworkHealthHooks::powerLevelCommand)> hookPowerLevel{nullptr};
std::atomic<decltype(NetworkHealthHooks::portLost)> hookPortLost{nullptr};

}  // namespace

void SetNetworkHealthHooks(const NetworkHealthHooks& hooks)
{
  hookInitialise.store(hooks.initialise);
  hookNodeInformation.store(hooks.nodeInformationReceived);
  hookVersionReport.store(hooks.versionReportReceived);
  hookPowerLevel.store(hooks.powerLevelCommand);
  hookPortLost.store(hooks.portLost);
}

NetworkHealthHooks GetNetworkHealthHooks()
{
  NetworkHealthHooks hooks;
  hooks.initialise = hookInitialise.load();
  hooks.nodeInformationReceived = hookNodeInformation.load();
  hooks.versionReportReceived = hookVersionReport.load();
  hooks.powerLevelCommand = hookPowerLevel.load();
  hooks.portLost = hookPortLost.load();
  return hooks;
}
