// The history view: a node's NH over its stored tests as a chart with the table
// under it, and the last test compared with the full test before it.
#include "ui/qt/history_dialog.h"

#include <QLineSeries>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.h"

namespace {

class HistoryDialog : public StoreFolder {
 protected:
  void SetUp() override
  {
    StoreFolder::SetUp();
    std::string message;
    ASSERT_TRUE(store.Open(PathOf("kelvra.db"), message)) << message;
    const int nh[] = {9, 2};
    std::time_t at = 1700000000;
    for (int value : nh) {
      store.HealthRunBegan(FullRun(at));
      store.HealthNodeTested(Node(5, value, value >= 8 ? "GREEN" : "RED"));
      store.HealthRunEnded("completed", at + 60);
      at += 86400;
    }
  }
  void TearDown() override
  {
    store.Close();
    StoreFolder::TearDown();
  }
  CResultsStore store;
};

TEST_F(HistoryDialog, ChartsTheNodesNhPerTestOldestFirst)
{
  CHistoryDialog dialog(&store, 5);
  ASSERT_NE(dialog.NhSeries(), nullptr);
  ASSERT_EQ(dialog.NhSeries()->count(), 2);
  EXPECT_EQ(dialog.NhSeries()->at(0).y(), 9);
  EXPECT_EQ(dialog.NhSeries()->at(1).y(), 2);
  EXPECT_TRUE(dialog.Text().startsWith("History of node 005")) << dialog.Text().toStdString();
}

TEST_F(HistoryDialog, ComparesTheLastTestWithThePreviousFullTest)
{
  CHistoryDialog dialog(&store, 0);
  EXPECT_EQ(dialog.NhSeries(), nullptr);
  EXPECT_TRUE(dialog.Text().contains("Node 005: GREEN -> RED (NH 9 -> 2)  worse")) << dialog.Text().toStdString();
}

TEST(HistoryDialogWithoutStore, SaysHistoryIsOff)
{
  CHistoryDialog dialog(nullptr, 5);
  EXPECT_TRUE(dialog.Text().contains("History is off")) << dialog.Text().toStdString();
}

}  // namespace
