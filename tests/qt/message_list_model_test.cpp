// The message box's ring of lines: the newest lines in order, never more than its
// capacity, the oldest removed in blocks.
#include "ui/qt/message_list_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QStringList Numbered(int first, int count)
{
  QStringList lines;
  for (int i = 0; i < count; ++i) lines.push_back(QString::number(first + i));
  return lines;
}

TEST(MessageListModelTest, KeepsTheNewestLinesInOrderWithinItsCapacity)
{
  constexpr int CAPACITY = 100;
  struct Case {
    const char* name;
    int batch;    // lines per append
    int batches;  // appends
  };
  for (const Case& c : {Case{"one at a time", 1, 357}, Case{"batches of 7", 7, 40}, Case{"exactly full", 100, 3},
                        Case{"batch larger than the ring", 250, 2}, Case{"fewer than the capacity", 9, 5}}) {
    SCOPED_TRACE(c.name);
    CMessageListModel model(CAPACITY);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    int total = 0;
    for (int b = 0; b < c.batches; ++b) {
      model.Append(Numbered(total, c.batch));
      total += c.batch;
      ASSERT_LE(model.Count(), CAPACITY);
      ASSERT_EQ(model.rowCount(), model.Count());
    }
    const int kept = model.Count();
    EXPECT_GE(kept, std::min(total, CAPACITY - CAPACITY / 10)) << "removes no more than a block";
    for (int row = 0; row < kept; ++row)
      ASSERT_EQ(model.Line(row), QString::number(total - kept + row)) << "row " << row;
    EXPECT_EQ(model.data(model.index(kept - 1)).toString(), QString::number(total - 1));
    // A removal takes a block of lines at a time, not one per appended line.
    EXPECT_LE(removed.count(), (total + CAPACITY / 10 - 1) / (CAPACITY / 10));
  }
}

TEST(MessageListModelTest, ClearEmptiesAndFindsTheNewestMatch)
{
  CMessageListModel model(10);
  model.Append({"a Summary: x", "b", "c Summary: y"});
  EXPECT_EQ(model.FindLast(" Summary: "), 2);
  EXPECT_EQ(model.FindLast("absent"), -1);
  EXPECT_EQ(model.Line(99), QString());
  model.Clear();
  EXPECT_EQ(model.Count(), 0);
  model.Append({"d"});
  EXPECT_EQ(model.Line(0), "d");
}

}  // namespace
