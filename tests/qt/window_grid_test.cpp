// The window on a network of real size (the simulated grid-232), in a program of its
// own: a full test started from the window ends with its closing summary in the message
// list within 1 s of the report being written, the busy indicator shown from the click to
// the report, the report's path and "Open folder" once it is written, and every tested
// node's icon in its row.
#include "tests/qt/window_fixture.h"

#include "health/context.h"
#include "health/engine.h"
#include "health/rating.h"
#include "health/report.h"
#include "ui/qt/health_icons.h"
#include "ui/qt/message_list_model.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QProgressBar>
#include <QTableWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FULL_NET_WORK = 1019;
constexpr std::chrono::milliseconds SUMMARY_SHOWN_LIMIT{1000};

// Counts the hide events of a widget before the report is written (told on the writing
// thread, before the test ends).
class CHideCounter : public QObject {
 public:
  std::atomic<bool> reportWritten{false};
  int hidden = 0;
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Hide && !reportWritten.load()) ++hidden;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(WindowTest, Grid232FullTestShowsItsSummaryWithinOneSecondOfTheReport)
{
  ASSERT_TRUE(StartOnSimulator("grid-232.json"));
  CKelvraToolsDlg& window = session->Dialog();
  window.show();
  ASSERT_EQ(window.NodeList()->rowCount(), 232);

  // Both moments on the GUI thread's clock: the report-written event as it reaches the GUI
  // thread, and the rows with the closing summary as they enter the message list (should
  // they come first, the summary was shown at once).
  std::optional<Clock::time_point> reportAt, summaryAt;
  CHideCounter busyHidden;
  // Ends what reaches these locals before they go, however the test ends.
  QObject scope;
  struct WatcherReset {
    CWindowSession& session;
    ~WatcherReset() { session.SetReportWatcher(nullptr); }
  } watcherReset{*session};
  session->SetReportWatcher([&](const ReportNetwork&, const std::string&) {
    busyHidden.reportWritten = true;
    QMetaObject::invokeMethod(
        &scope,
        [&] {
          if (!reportAt) reportAt = Clock::now();
        },
        Qt::QueuedConnection);
  });
  CMessageListModel* lines = window.MessageLines();
  QObject::connect(lines, &QAbstractItemModel::rowsInserted, &scope, [&](const QModelIndex&, int first, int last) {
    if (summaryAt) return;
    for (int row = first; row <= last; ++row)
      if (lines->Line(row).contains(" Summary: ")) summaryAt = Clock::now();
  });
  window.BusyIndicator()->installEventFilter(&busyHidden);

  const std::string reportBefore = NetworkHealth_LastReportPath();
  Click(FULL_NET_WORK);
  EXPECT_FALSE(window.BusyIndicator()->isHidden()) << "busy from the click";
  ASSERT_TRUE(QTest::qWaitFor([&] { return reportAt.has_value(); }, QT_TEST_HEALTH_WAIT_MS));
  EXPECT_EQ(busyHidden.hidden, 0) << "the busy indicator stayed until the report";
  ASSERT_TRUE(QTest::qWaitFor([&] { return summaryAt.has_value(); }, QT_TEST_STEP_WAIT_MS));
  const auto shown =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::max(*summaryAt, *reportAt) - *reportAt);
  RecordProperty("summary_shown_ms", static_cast<int>(shown.count()));
  EXPECT_LT(shown, SUMMARY_SHOWN_LIMIT) << "summary shown " << shown.count() << " ms after the report";

  // The list followed its newest lines: the last is in view.
  QListView* view = window.MessageList();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view->viewport()->rect().intersects(view->visualRect(lines->index(lines->Count() - 1))); },
      QT_TEST_STEP_WAIT_MS));

  // The test has ended: its report's path and the button that opens its folder.
  const std::string report = NetworkHealth_LastReportPath();
  ASSERT_NE(report, reportBefore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.BusyIndicator()->isHidden(); }, QT_TEST_STEP_WAIT_MS));
  EXPECT_EQ(window.StatusLabel()->text().toStdString(), "Report: " + report);
  EXPECT_FALSE(window.OpenFolderButton()->isHidden());

  // Every node's icon is in its row.
  ProcessEvents();
  QTableWidget* list = window.NodeList();
  int rated = 0;
  for (int row = 0; row < list->rowCount(); ++row) {
    const auto nodeId = static_cast<uint8_t>(list->item(row, NODE_LIST_COLUMN_ID)->text().toInt());
    const NodeHealthRecord* record = NetworkHealth_Record(nodeId);
    const int expected = record != nullptr && record->nhs != nullptr ? HealthCategoryIconKind(record->nhs) : 0;
    QTableWidgetItem* item = list->item(row, NODE_LIST_COLUMN_HEALTH);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->data(NODE_LIST_ICON_ROLE).toInt(), expected) << "node " << int(nodeId);
    if (expected != 0) ++rated;
  }
  EXPECT_GT(rated, 200);
  window.BusyIndicator()->removeEventFilter(&busyHidden);
}

}  // namespace
