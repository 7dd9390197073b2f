// The browser's face beside another face on one stick (as beside the window): it watches
// through the other face's fan-out and runs its commands on that face's command thread, so
// one command runs at a time for both, and what its commands ask is answered from the
// browser's words, never by the other face. No toolkit: this also runs under the sanitizers.
#include "health/engine.h"
#include "health/report.h"
#include "network/startup.h"
#include "report/report_hooks.h"
#include "services/logging.h"
#include "sim/simulator.h"
#include "tests/fixtures/recording_window.h"
#include "tests/web/web_fixture.h"
#include "commands/command_thread.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_face.h"
#include "ui/window_fanout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <future>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string TOKEN(64, 'c');

// The other face: records what it is shown; a question put to it fails the test.
class CNotAskedWindow : public CRecordingWindow {
 public:
  int RunInputDialog(InputDialogRequest&) override
  {
    ADD_FAILURE() << "the other face was asked for a browser's command";
    return DIALOG_RESULT_CANCEL;
  }
};

httplib::Result PostCommand(httplib::Client& client, const std::string& body)
{
  return client.Post("/api/commands", {{"Authorization", "Bearer " + TOKEN}}, body, "application/json");
}

// Runs on the command thread and returns once everything posted before it has run.
void WaitCommandsDone(CCommandThread& thread)
{
  std::promise<void> done;
  thread.Post([&done] { done.set_value(); });
  done.get_future().wait();
  ASSERT_TRUE(thread.WaitIdle(std::chrono::seconds(10)));  // the marker itself has returned
}

TEST(WebBeside, OneCommandAtATimeForBothAndQuestionsAnsweredInTheBrowser)
{
  const fs::path dir = fs::temp_directory_path() / ("kt_web_beside_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  TheLogging().SetLogDirectory(dir.string());
  NetworkHealth_SetReportDirectory(dir.string());

  auto other = std::make_shared<CNotAskedWindow>();
  auto fanout = std::make_shared<CWindowFanout>(other);
  std::shared_ptr<CWindowOperations> previous = SetWindowOperations(fanout);
  CCommandThread thread;
  thread.Start();

  WebFaceSetup setup;
  setup.server.host = "127.0.0.1";
  setup.server.port = 0;
  setup.server.token = TOKEN;
  setup.commands = &thread;
  setup.fanout = fanout;
  auto face = std::make_unique<CWebFace>(setup);
  std::string error;
  ASSERT_TRUE(face->Start(error)) << error;
  EXPECT_EQ(fanout->WatcherCount(), 1u);

  // The stick is read on the shared thread, as the window does at start.
  CSimulator simulator;
  ASSERT_TRUE(simulator.LoadNetworkFile(WriteSmallNetwork(dir)).ok);
  const std::string port = simulator.StartPty();
  ASSERT_FALSE(port.empty()) << simulator.LastError();
  NetworkHealth_InstallHooks();
  Report_InstallHooks();
  thread.Post([&port] { StartOnPort(port.c_str()); });
  WaitCommandsDone(thread);

  httplib::Client client("127.0.0.1", face->Port());
  client.set_read_timeout(5);
  EXPECT_EQ(json::parse(client.Get("/api/nodes")->body)["nodes"].size(), 3u);  // watched the start-up
  CEventReader reader(face->Port());
  ASSERT_TRUE(reader.WaitFor("status", "", 10s));

  // The other face's command holds the thread: the browser waits, told which command runs.
  std::promise<void> holding, release;
  thread.Post("maintenance", [&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto refused = PostCommand(client, R"({"command":"set-maintenance-period","args":[45]})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409) << refused->body;
  EXPECT_EQ(json::parse(refused->body)["running"], "maintenance");
  EXPECT_EQ(json::parse(client.Get("/api/status")->body)["command"], "maintenance");
  release.set_value();
  WaitCommandsDone(thread);

  // Then the browser's command runs there, answered from its words; the other face sees it.
  auto started = PostCommand(client, R"({"command":"set-maintenance-period","args":[45]})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 202) << started->body;
  ASSERT_TRUE(reader.WaitFor("command", R"("state":"done")", 30s));
  EXPECT_TRUE(reader.WaitFor("command", R"("ok":true)", 0ms));
  bool shown = false;
  for (const std::string& call : other->Calls()) shown = shown || call.find("changed to 45") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(thread.LastStarted(), "set-maintenance-period");

  // Stopping the face leaves the shared thread running; the face no longer watches.
  face->Stop();
  EXPECT_EQ(fanout->WatcherCount(), 0u);
  WaitCommandsDone(thread);
  face.reset();
  thread.Stop();
  StopLink();
  simulator.Stop();
  SetWindowOperations(previous);
  TheLogging().Flush();
  fs::remove_all(dir);
}

}  // namespace
