// The window fan-out: what shows goes to the primary face and every watcher, what asks or
// answers goes to the primary alone, and watchers come and go while the core calls in.
#include "ui/window_fanout.h"

#include "tests/fixtures/recording_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(10);

// A watcher that keeps the console text it was given and fails a test that asks it.
class ConsoleTextWatcher : public CRecordingWindow {
 public:
  void ConsoleText_Write(const char* text) override
  {
    std::lock_guard<std::mutex> guard(textLock);
    consoleText += text;
  }
  int ShowMessageBox(const char*, const char*) override
  {
    ADD_FAILURE() << "a watcher was asked";
    return DIALOG_RESULT_CANCEL;
  }
  std::mutex textLock;
  std::string consoleText;
};

TEST(WindowFanout, ShownToEveryFaceAskedOfThePrimaryOnly)
{
  auto primary = std::make_shared<ConsoleTextWatcher>();
  auto watcher = std::make_shared<ConsoleTextWatcher>();
  auto fanout = std::make_shared<CWindowFanout>(primary);
  fanout->AddWatcher(watcher);
  std::shared_ptr<CWindowOperations> previous = SetWindowOperations(fanout);

  MessageList_Add("Node 005 included\n");
  NodeList_AddRow(5, "Binary Switch", true);
  NodeList_SetHealthIcon(HEALTH_ICON_GREEN, 5);
  Button_SetText(CONTROL_ID_ADD_NODE, "Stop Add");
  ConsoleText_Printf("\nTry levels: %u", 9u);
  primary->ScriptKey('y');
  EXPECT_EQ(WaitForKeyConfirmation("Go on?"), 'y');
  EXPECT_EQ(NodeList_FindRow(5), 0);
  primary->ScriptDialog([](InputDialogRequest&) { return DIALOG_RESULT_OK; });
  InputDialogRequest request;
  EXPECT_EQ(RunInputDialog(request), DIALOG_RESULT_OK);
  SetWindowOperations(previous);

  const std::vector<std::string> shown = {"MessageList_Add(Node 005 included\n)",
                                          "NodeList_AddRow(5, Binary Switch, 1)", "NodeList_SetHealthIcon(1, 5)",
                                          "Button_SetText(1003, Stop Add)"};
  for (const auto& face : {primary, watcher}) {
    std::vector<std::string> calls = face->Calls();
    ASSERT_GE(calls.size(), shown.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + shown.size()), shown);
    EXPECT_EQ(face->consoleText, "\nTry levels: 9");
  }
  EXPECT_EQ(watcher->Calls().size(), shown.size());  // asked nothing
}

// While a watcher's own command runs, its questions are asked of that watcher; then of the
// primary again.
TEST(WindowFanout, QuestionsOfAWatchersCommandGoToThatWatcher)
{
  auto primary = std::make_shared<CRecordingWindow>();
  auto watcher = std::make_shared<CRecordingWindow>();
  CWindowFanout fanout(primary);
  fanout.AddWatcher(watcher);
  watcher->ScriptKey('w');
  watcher->ScriptDialog([](InputDialogRequest&) { return DIALOG_RESULT_OK; });
  primary->ScriptKey('p');

  fanout.SetQuestionFace(watcher);
  EXPECT_EQ(fanout.WaitForKeyConfirmation("Go on?"), 'w');
  InputDialogRequest request;
  EXPECT_EQ(fanout.RunInputDialog(request), DIALOG_RESULT_OK);
  fanout.MessageList_Add("shown to both\n");
  fanout.SetQuestionFace(nullptr);
  EXPECT_EQ(fanout.WaitForKeyConfirmation("Go on?"), 'p');

  const auto asked = [](const std::shared_ptr<CRecordingWindow>& face) {
    size_t n = 0;
    for (const std::string& call : face->Calls())
      if (call.rfind("WaitForKeyConfirmation", 0) == 0 || call.rfind("RunInputDialog", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(asked(watcher), 2u);
  EXPECT_EQ(asked(primary), 1u);
  EXPECT_EQ(primary->Calls().front(), "MessageList_Add(shown to both\n)");
}

TEST(WindowFanout, WithoutAPrimaryAnswersAsNoWindow)
{
  CWindowFanout fanout(nullptr);
  auto watcher = std::make_shared<ConsoleTextWatcher>();
  fanout.AddWatcher(watcher);
  fanout.NodeList_AddRow(3, "Sensor", false);
  EXPECT_EQ(fanout.NodeList_FindRow(3), -1);
  EXPECT_EQ(fanout.ShowMessageBox("text", "caption"), DIALOG_RESULT_OK);
  InputDialogRequest request;
  EXPECT_EQ(fanout.RunInputDialog(request), DIALOG_RESULT_CANCEL);
  EXPECT_EQ(fanout.PollKeyPress(), -1);
  char line[8] = "x";
  EXPECT_FALSE(fanout.ReadInputLine(line, sizeof line));
  EXPECT_STREQ(line, "");
  EXPECT_EQ(watcher->NodeRows().size(), 1u);
}

// Counts the numbered lines it is given; a line out of order is a fault.
class CountingWatcher : public CWindowOperations {
 public:
  void MessageList_Add(const char* text) override
  {
    const long value = std::stol(text);
    if (last >= 0 && value != last + 1) ++gaps;
    last = value;
    ++count;
  }
  void MessageList_ScrollLine() override {}
  void MessageList_Clear() override {}
  void NodeList_AddRow(NodeId, const char*, bool) override {}
  void NodeList_RemoveNode(NodeId) override {}
  void NodeList_RemoveAllButFirst() override {}
  void NodeList_Clear() override {}
  int NodeList_FindRow(NodeId) override { return -1; }
  void NodeList_SetHealthIcon(int, NodeId) override {}
  void EnableCommandButtons(bool) override {}
  void PumpMessages() override {}
  void ProgressAnimation_Start(unsigned) override {}
  void ProgressAnimation_Stop() override {}
  void Button_SetText(int, const char*) override {}
  void Button_Enable(int, bool) override {}
  void NoticeLabel_SetText(const char*) override {}
  void NoticeLabel_Show(bool) override {}
  void ProgressBar_Show(bool) override {}
  void ProgressBar_SetPos(int) override {}
  int ShowMessageBox(const char*, const char*) override { return DIALOG_RESULT_OK; }
  int RunInputDialog(InputDialogRequest&) override { return DIALOG_RESULT_CANCEL; }
  int WaitForKeyConfirmation(const char*) override { return 0; }
  int PollKeyPress() override { return -1; }
  bool ReadInputLine(char*, size_t) override { return false; }

  // Written by the one calling thread, read after it is joined.
  long last = -1;
  long count = 0;
  long gaps = 0;
};

// Browsers come and go while a test writes lines: each sees an unbroken run of them, and
// the primary sees all.
TEST(WindowFanout, WatchersAddedAndRemovedWhileTheCoreWrites)
{
  constexpr long LINES = 20000;
  constexpr int WATCHERS = 40;
  auto primary = std::make_shared<CountingWatcher>();
  CWindowFanout fanout(primary);
  std::vector<std::shared_ptr<CountingWatcher>> watchers;
  for (int i = 0; i < WATCHERS; ++i) watchers.push_back(std::make_shared<CountingWatcher>());

  std::atomic<long> written{0};
  std::thread core([&] {
    for (long i = 0; i < LINES; ++i) {
      fanout.MessageList_Add(std::to_string(i).c_str());
      written.store(i + 1);
    }
  });
  // Each watcher is added and then removed while lines are still being written (or
  // after the last, when the writer is faster): never while it is out.
  for (const auto& watcher : watchers) {
    fanout.AddWatcher(watcher);
    fanout.RemoveWatcher(watcher);
    fanout.AddWatcher(watcher);
  }
  EXPECT_EQ(fanout.WatcherCount(), static_cast<size_t>(WATCHERS));
  for (const auto& watcher : watchers) fanout.RemoveWatcher(watcher);
  fanout.RemoveWatcher(watchers[0]);  // not there any more: nothing happens
  core.join();

  EXPECT_EQ(fanout.WatcherCount(), 0u);
  EXPECT_EQ(primary->count, LINES);
  EXPECT_EQ(primary->gaps, 0);
  for (const auto& watcher : watchers)
    EXPECT_LE(watcher->gaps, 1) << "a watcher removed and added again misses one run at most";
}

// A watcher removed while a call runs in it is not destroyed under that call.
class GatedWatcher : public CountingWatcher {
 public:
  void MessageList_Add(const char*) override
  {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait_for(guard, WAIT_LIMIT, [this] { return open; });
  }
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

TEST(WindowFanout, RemovedWatcherLivesUntilTheCallInItReturns)
{
  CWindowFanout fanout(nullptr);
  auto watcher = std::make_shared<GatedWatcher>();
  std::weak_ptr<GatedWatcher> alive = watcher;
  fanout.AddWatcher(watcher);
  std::thread core([&] { fanout.MessageList_Add("1"); });
  {
    std::unique_lock<std::mutex> guard(watcher->lock);
    ASSERT_TRUE(watcher->changed.wait_for(guard, WAIT_LIMIT, [&] { return watcher->entered; }));
  }
  fanout.RemoveWatcher(watcher);
  GatedWatcher* raw = watcher.get();
  watcher.reset();
  EXPECT_FALSE(alive.expired());
  {
    std::lock_guard<std::mutex> guard(raw->lock);
    raw->open = true;
    raw->changed.notify_all();
  }
  core.join();
  EXPECT_TRUE(alive.expired());
}

}  // namespace
