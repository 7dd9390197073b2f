// The history view: a node's NH over its stored tests as a chart with the table
// under it, and the last test compared with the full test before it. The store
// is read on the dialog's worker; a gate holding the store's writer makes a
// query wait, as a locked database would.
#include "ui/qt/history_dialog.h"

#include <QApplication>
#include <QLineSeries>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/store/store_fixture.h"

namespace {

constexpr int HISTORY_TEST_WAIT_MS = 10000;

// Waits (bounded) until the dialog shows its query's answer.
bool WaitLoaded(CHistoryDialog& dialog)
{
  if (!dialog.Loading()) return true;
  QSignalSpy loaded(&dialog, &CHistoryDialog::Loaded);
  return loaded.wait(HISTORY_TEST_WAIT_MS);
}

// Holds the store's writer in a job until Open(): a query, which first waits
// for the writer, waits behind it. The gate's own thread is joined by its end.
class CWriterGate {
 public:
  explicit CWriterGate(CResultsStore& store)
  {
    thread_ = std::thread([this, &store] {
      std::string error;
      store.Write(
          [this](StoreConnection&) {
            std::unique_lock<std::mutex> lock(lock_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
          },
          error);
    });
    std::unique_lock<std::mutex> lock(lock_);
    held_ = changed_.wait_for(lock, std::chrono::milliseconds(HISTORY_TEST_WAIT_MS), [this] { return entered_; });
  }
  ~CWriterGate()
  {
    Open();
    thread_.join();
  }
  bool Held() const { return held_; }
  void Open()
  {
    {
      std::lock_guard<std::mutex> lock(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool held_ = false;
  std::thread thread_;
};

class HistoryDialog : public StoreFolder {
 protected:
  void SetUp() override
  {
    StoreFolder::SetUp();
    std::string message;
    ASSERT_TRUE(store->Open(Db(), message)) << message;
    const int nh[] = {9, 2};
    std::time_t at = 1700000000;
    for (int value : nh) {
      store->HealthRunBegan(FullRun(at));
      store->HealthNodeTested(Node(5, value, value >= 8 ? "GREEN" : "RED"));
      store->HealthRunEnded("completed", at + 60);
      at += 86400;
    }
  }
  void TearDown() override
  {
    store->Close();
    StoreFolder::TearDown();
  }
  std::shared_ptr<CResultsStore> store = std::make_shared<CResultsStore>();
};

TEST_F(HistoryDialog, ChartsTheNodesNhPerTestOldestFirst)
{
  CHistoryDialog dialog(store, 5);
  ASSERT_TRUE(WaitLoaded(dialog));
  ASSERT_NE(dialog.NhSeries(), nullptr);
  ASSERT_EQ(dialog.NhSeries()->count(), 2);
  EXPECT_EQ(dialog.NhSeries()->at(0).y(), 9);
  EXPECT_EQ(dialog.NhSeries()->at(1).y(), 2);
  EXPECT_TRUE(dialog.Text().startsWith("History of node 005")) << dialog.Text().toStdString();
}

TEST_F(HistoryDialog, ComparesTheLastTestWithThePreviousFullTest)
{
  CHistoryDialog dialog(store, 0);
  ASSERT_TRUE(WaitLoaded(dialog));
  EXPECT_EQ(dialog.NhSeries(), nullptr);
  EXPECT_TRUE(dialog.Text().contains("Node 005: GREEN -> RED (NH 9 -> 2)  worse")) << dialog.Text().toStdString();
}

// Both views: "Loading..." and an empty chart while the store keeps the query
// waiting, the answer once it is free.
TEST_F(HistoryDialog, ShowsLoadingUntilAWaitingQueryAnswers)
{
  struct Case {
    uint8_t nodeId;
    const char* answer;
  };
  for (const Case& c : {Case{5, "History of node 005"}, Case{0, "Node 005: GREEN -> RED"}}) {
    SCOPED_TRACE(int(c.nodeId));
    CWriterGate gate(*store);
    ASSERT_TRUE(gate.Held());
    CHistoryDialog dialog(store, c.nodeId);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.Loading());
    EXPECT_EQ(dialog.Text(), HISTORY_LOADING_TEXT);
    if (dialog.NhSeries() != nullptr) {
      EXPECT_EQ(dialog.NhSeries()->count(), 0);
    }
    gate.Open();
    ASSERT_TRUE(WaitLoaded(dialog));
    EXPECT_TRUE(dialog.Text().contains(c.answer)) << dialog.Text().toStdString();
  }
}

// Closed while its query waits: the dialog goes once the query ends, and the
// answer posted for it is never delivered to it.
TEST_F(HistoryDialog, ClosingWhileAQueryWaitsIsSafe)
{
  for (bool byClose : {true, false}) {
    SCOPED_TRACE(byClose ? "closed by its window" : "deleted");
    QWidget window;
    CWriterGate gate(*store);
    ASSERT_TRUE(gate.Held());
    CHistoryDialog::ShowNodeHistory(store, 5, &window);
    QPointer<CHistoryDialog> dialog = window.findChild<CHistoryDialog*>("historyDialog");
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(dialog->Loading());
    QSignalSpy destroyed(dialog.data(), &QObject::destroyed);
    if (byClose) dialog->close();
    gate.Open();
    // The query is still in flight.
    if (byClose)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    else
      delete dialog.data();
    EXPECT_EQ(destroyed.count(), 1);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isNull());
  }
}

TEST(HistoryDialogWithoutStore, SaysHistoryIsOff)
{
  CHistoryDialog dialog(nullptr, 5);
  ASSERT_TRUE(WaitLoaded(dialog));
  EXPECT_TRUE(dialog.Text().contains("History is off")) << dialog.Text().toStdString();
}

}  // namespace
