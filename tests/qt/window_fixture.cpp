/*
 * Each test gets its own temporary folder for logs and reports, named from the process id and the
 * test's name, and a fresh window session. Teardown ends the session before the simulator and
 * flushes the logs before deleting the folder. Tests that need a module call StartOnSimulator
 * first; until then sim is empty.
 */
#include "tests/qt/window_fixture.h"

#include "health/report.h"
#include "services/logging.h"

#include <QAbstractButton>
#include <QTableWidget>

#include <unistd.h>

void WindowTest::SetUp()
{
  // The process id keeps separate test programs apart, and the test name keeps successive tests
  // apart; remove_all clears what an earlier run with the same id left behind.
  dir = std::filesystem::temp_directory_path() / ("kt_qt_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TheLogging().SetLogDirectory(dir.string());
  NetworkHealth_SetReportDirectory(dir.string());
  session = std::make_unique<CWindowSession>();
}

void WindowTest::TearDown()
{
  session.reset();  // shuts down: joins the command thread, closes the link
  // The session goes first, so its command thread has stopped using the simulated device before
  // the simulator is destroyed.
  sim.reset();
  TheLogging().Flush();
  std::filesystem::remove_all(dir);
}

bool WindowTest::StartOnSimulator(const std::string& networkFile)
{
  sim = std::make_unique<CSimFixture>(networkFile);
  if (!sim->Ok()) return false;
  session->SetPorts({sim->DevicePath()});
  session->Start(sim->DevicePath());
  return WaitCommandsIdle(QT_TEST_STARTUP_WAIT_MS) && session->Dialog().NodeList()->rowCount() > 0;
}

bool WindowTest::WaitCommandsIdle(int timeoutMs)
{
  bool idle = QTest::qWaitFor([this] { return !session->Commands().Busy(); }, timeoutMs);
  ProcessEvents();
  return idle;
}

void WindowTest::Click(int controlId)
{
  QAbstractButton* button = session->Dialog().CommandButton(controlId);
  ASSERT_NE(button, nullptr);
  button->click();
}
