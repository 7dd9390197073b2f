// A window session for the tests, with its logs and reports in a temporary folder, and
// an optional simulated module to start on.
#pragma once

#include "tests/fixtures/sim_fixture.h"
#include "ui/qt/window_session.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// Bounded waits for what the command thread or the simulator does.
constexpr int QT_TEST_STARTUP_WAIT_MS = 30000;
constexpr int QT_TEST_HEALTH_WAIT_MS = 240000;
constexpr int QT_TEST_STEP_WAIT_MS = 15000;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulated network and the window on it; true once the node list is read
  // and the command thread is idle.
  bool StartOnSimulator(const std::string& networkFile = "demo-house.json");
  // Lets the GUI thread apply what was posted to it.
  // The events waiting, then what the window's operations queued (drawn a few times a
  // second otherwise).
  void ProcessEvents()
  {
    QCoreApplication::processEvents();
    session->Window().DrainQueued();
  }
  // Waits (processing events) until the command thread has nothing left to do.
  bool WaitCommandsIdle(int timeoutMs = QT_TEST_STEP_WAIT_MS);
  void Click(int controlId);

  std::filesystem::path dir;
  std::unique_ptr<CSimFixture> sim;
  std::unique_ptr<CWindowSession> session;
};
