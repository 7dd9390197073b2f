// The window and a browser on one stick: the dashboard served beside the window (--listen)
// watches what the window does, runs its own commands on the window's command thread (one
// command at a time for both) and answers its own commands' questions.
#include "health/engine.h"
#include "health/report.h"
#include "health/summary.h"
#include "tests/qt/window_fixture.h"
#include "tests/web/web_fixture.h"
#include "ui/qt/message_list_model.h"
#include "ui/qt/window_main.h"
#include "ui/web/web_commands.h"
#include "ui/web/web_face.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string TOKEN(64, 'b');

int IconKindOfRow(QTableWidget* list, int row)
{
  QTableWidgetItem* item = list->item(row, NODE_LIST_COLUMN_HEALTH);
  return item ? item->data(NODE_LIST_ICON_ROLE).toInt() : -1;
}

class WindowWebTest : public WindowTest {
 protected:
  void TearDown() override
  {
    session->Shutdown();
    web.reset();
    WindowTest::TearDown();
  }

  // The dashboard beside the window, then the window on the simulated demo house.
  bool StartBoth()
  {
    WebServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.token = TOKEN;
    web = StartWebBeside(*session, options, false, dir.string(), nullptr, nullptr);
    if (!web) return false;
    client = std::make_unique<httplib::Client>("127.0.0.1", web->Port());
    client->set_read_timeout(5);
    return StartOnSimulator();
  }

  nlohmann::json PostCommand(const std::string& body, int& status)
  {
    auto result = client->Post("/api/commands", {{"Authorization", "Bearer " + TOKEN}}, body, "application/json");
    status = result ? result->status : -1;
    return result ? nlohmann::json::parse(result->body) : nlohmann::json();
  }

  nlohmann::json Get(const std::string& path)
  {
    auto result = client->Get(path);
    return result && result->status == 200 ? nlohmann::json::parse(result->body) : nlohmann::json();
  }

  // The browser's node list: category per node id.
  std::map<int, std::string> BrowserCategories()
  {
    std::map<int, std::string> categories;
    const nlohmann::json nodes = Get("/api/nodes");
    for (const auto& node : nodes["nodes"]) categories[node["id"].get<int>()] = node["category"];
    return categories;
  }

  std::map<int, std::string> WindowCategories()
  {
    ProcessEvents();
    QTableWidget* list = session->Dialog().NodeList();
    std::map<int, std::string> categories;
    for (int row = 0; row < list->rowCount(); ++row)
      categories[list->item(row, NODE_LIST_COLUMN_ID)->text().toInt()] = HealthIconCategory(IconKindOfRow(list, row));
    return categories;
  }

  bool WaitTestEnded()
  {
    return QTest::qWaitFor([] { return !NetworkHealth_TestActive() && TestBusy.load() == 0; },
                           QT_TEST_HEALTH_WAIT_MS) &&
           WaitCommandsIdle();
  }

  std::unique_ptr<CWebFace> web;
  std::unique_ptr<httplib::Client> client;
};

// The window runs the full test: the browser sees it live, is refused a command meanwhile
// (409 naming the window's), and ends with the window's categories and message lines.
TEST_F(WindowWebTest, TheWindowsTestIsWatchedFromTheBrowser)
{
  ASSERT_TRUE(StartBoth());
  EXPECT_EQ(BrowserCategories().size(), WindowCategories().size());  // the start-up was watched
  CEventReader reader(web->Port());
  ASSERT_TRUE(reader.WaitFor("status", "", 10s));

  const std::string reportBefore = NetworkHealth_LastReportPath();
  Click(1019);  // Full Net Work
  ASSERT_TRUE(QTest::qWaitFor([] { return NetworkHealth_TestActive(); }, QT_TEST_STEP_WAIT_MS));
  int status = 0;
  nlohmann::json refused = PostCommand(R"({"command":"ping-all"})", status);
  EXPECT_EQ(status, 409) << refused.dump();
  EXPECT_EQ(refused["running"], "health-full");
  EXPECT_EQ(Get("/api/progress")["command"], "health-full");

  ASSERT_TRUE(WaitTestEnded());
  EXPECT_TRUE(reader.WaitFor("progress", "\"testing\":true", 10s));  // seen live
  ASSERT_NE(NetworkHealth_LastReportPath(), reportBefore);
  const std::map<int, std::string> window = WindowCategories();
  EXPECT_EQ(BrowserCategories(), window);
  std::map<std::string, int> counts;
  for (const auto& [node, category] : window) ++counts[category];
  for (const char* category : {"GREEN", "YELLOW", "RED", "FAILED"}) EXPECT_GE(counts[category], 1) << category;

  // The window's last message line is in the browser's log, and the report can be read there.
  CMessageListModel* messages = session->Dialog().MessageLines();
  ASSERT_GT(messages->Count(), 0);
  const std::string lastLine = messages->Line(messages->Count() - 1).toStdString();
  const nlohmann::json log = Get("/api/log?last=50");
  EXPECT_NE(std::find(log["lines"].begin(), log["lines"].end(), lastLine), log["lines"].end()) << lastLine;
  EXPECT_TRUE(QTest::qWaitFor([&] { return reader.Count("report") > 0; }, QT_TEST_STEP_WAIT_MS));
  auto report = client->Get("/reports/latest.txt");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get("/api/progress")["testing"] == false; }, QT_TEST_STEP_WAIT_MS));
}

// A browser's commands run on the window's command thread: the window shows their result,
// the window's buttons wait meanwhile, and what they ask is answered from the browser's
// words, never by a dialog in the window.
TEST_F(WindowWebTest, TheBrowsersCommandsRunInTheWindowAndAskNothingThere)
{
  ASSERT_TRUE(StartBoth());
  int dialogsInWindow = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++dialogsInWindow;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  });
  watch.start(20);
  CEventReader reader(web->Port());
  ASSERT_TRUE(reader.WaitFor("status", "", 10s));  // subscribed: no event of the command is missed

  int status = 0;
  EXPECT_EQ(PostCommand(R"({"command":"set-maintenance-period","args":[120]})", status)["status"], 202);
  ASSERT_TRUE(reader.WaitFor("command", "\"state\":\"done\"", 30s));
  EXPECT_TRUE(reader.WaitFor("command", "\"ok\":true", 1s));
  ProcessEvents();
  EXPECT_GE(session->Dialog().MessageLines()->FindLast("changed to 120"), 0);

  EXPECT_EQ(PostCommand(R"({"command":"health-node","args":[2]})", status)["status"], 202);
  // The window shows it busy while the browser's test runs.
  CKelvraToolsDlg& dialog = session->Dialog();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.BusyIndicator()->isHidden(); }, QT_TEST_STEP_WAIT_MS));
  ASSERT_TRUE(reader.WaitFor("command", "\"state\":\"done\"", 240s, 2));
  ASSERT_TRUE(WaitTestEnded());
  const std::map<int, std::string> window = WindowCategories();
  ASSERT_TRUE(window.count(2));
  EXPECT_FALSE(window.at(2).empty());  // node 2 rated, in the window
  EXPECT_EQ(BrowserCategories().at(2), window.at(2));

  // The browser's stop ends a test the window's button started.
  Click(1019);
  ASSERT_TRUE(QTest::qWaitFor([] { return NetworkHealth_TestActive(); }, QT_TEST_STEP_WAIT_MS));
  const nlohmann::json stopped = PostCommand(R"({"command":"stop"})", status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(stopped["message"], "stopping health-full");
  ASSERT_TRUE(WaitTestEnded());
  EXPECT_LT(NetworkHealth_TestSummary().tested, static_cast<int>(window.size()) - 1);  // cut short
  // That stop was the window's test's: the browser's next command runs through.
  EXPECT_EQ(PostCommand(R"({"command":"health-node","args":[3]})", status)["status"], 202);
  ASSERT_TRUE(reader.WaitFor("command", "\"state\":\"done\"", 240s, 3));
  EXPECT_TRUE(reader.WaitFor("command", "\"ok\":true", 1s, 3));
  EXPECT_FALSE(WindowCategories().at(3).empty());
  EXPECT_EQ(dialogsInWindow, 0);
}

// The window closed while a browser's test runs: the test ends after the node in progress,
// its report is written, the browser's command is over before the face goes.
TEST_F(WindowWebTest, ClosingTheWindowDuringABrowsersTestKeepsWhatWasMeasured)
{
  ASSERT_TRUE(StartBoth());
  const std::string reportBefore = NetworkHealth_LastReportPath();
  int status = 0;
  EXPECT_EQ(PostCommand(R"({"command":"health-full"})", status)["status"], 202);
  ASSERT_TRUE(QTest::qWaitFor([] { return NetworkHealth_TestActive(); }, QT_TEST_STEP_WAIT_MS));
  session->Shutdown();
  EXPECT_FALSE(NetworkHealth_TestActive());
  EXPECT_NE(NetworkHealth_LastReportPath(), reportBefore);
  EXPECT_LT(NetworkHealth_TestSummary().tested, 10);  // cut short, not run to its end
  EXPECT_EQ(web->Commands().Running(), "");
  web->Stop();
}

}  // namespace
