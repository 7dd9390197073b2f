#include "ui/qt/history_dialog.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontDatabase>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QValueAxis>
#include <QVBoxLayout>

#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_queries.h"
#include "store/store_text.h"

namespace {

constexpr int HISTORY_CHART_RUNS = 100;

QString Lines(const std::vector<std::string>& lines)
{
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + "\n";
  return text;
}

}  // namespace

CHistoryDialog::CHistoryDialog(CResultsStore* store, uint8_t nodeId, QWidget* parent) : QDialog(parent)
{
  setObjectName(nodeId != 0 ? "historyDialog" : "compareDialog");
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("historyText");
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);

  if (nodeId == 0) {
    setWindowTitle("Compare with previous run");
    long long last = 0;
    std::string error;
    if (store != nullptr && store->IsOpen())
      store->Read(
          [&](StoreConnection& db) {
            std::optional<ResultsNetwork> network = store->CurrentNetwork();
            if (!network) network = Store_LatestNetwork(db);
            if (!network) return;
            std::vector<StoredRun> runs = Store_ListRuns(db, *network, 1, "health");
            if (!runs.empty()) last = runs.front().id;
          },
          error);
    StoreCommandResult result = last != 0 ? StoreCommand_Compare(store, last, 0) : StoreCommand_Compare(store, 0, 0);
    text_->setPlainText(Lines(result.lines));
    layout->addWidget(text_);
    resize(720, 480);
    return;
  }

  setWindowTitle(QString("History of node %1").arg(nodeId, 3, 10, QChar('0')));
  StoreCommandResult result = StoreCommand_History(store, nodeId, STORE_HISTORY_DEFAULT);
  text_->setPlainText(Lines(result.lines));

  std::vector<StoredNode> history;
  std::string error;
  if (store != nullptr && store->IsOpen())
    store->Read(
        [&](StoreConnection& db) {
          std::optional<ResultsNetwork> network = store->CurrentNetwork();
          if (!network) network = Store_LatestNetwork(db);
          if (network)
            history = Store_NodeHistory(db, *network, nodeId, HISTORY_CHART_RUNS, false);  // the chart needs NH only
        },
        error);
  series_ = new QLineSeries();
  series_->setName("NH");
  series_->setPointsVisible(true);
  for (const StoredNode& node : history) series_->append(double(node.startedAt) * 1000.0, node.result.nh);
  auto* chart = new QChart();
  chart->addSeries(series_);
  chart->legend()->hide();
  auto* time = new QDateTimeAxis();
  time->setFormat("yyyy-MM-dd hh:mm");
  chart->addAxis(time, Qt::AlignBottom);
  series_->attachAxis(time);
  auto* nh = new QValueAxis();
  nh->setRange(0, 10);
  nh->setTickCount(6);
  nh->setLabelFormat("%d");
  chart->addAxis(nh, Qt::AlignLeft);
  series_->attachAxis(nh);
  if (!history.empty()) {
    const QDateTime first = QDateTime::fromSecsSinceEpoch(history.front().startedAt);
    const QDateTime last = QDateTime::fromSecsSinceEpoch(history.back().startedAt);
    time->setRange(first.addSecs(-3600), last.addSecs(3600));
  }
  auto* view = new QChartView(chart, this);
  view->setObjectName("historyChart");
  view->setMinimumHeight(240);
  layout->addWidget(view);
  layout->addWidget(text_);
  resize(820, 560);
}

QString CHistoryDialog::Text() const { return text_->toPlainText(); }

void CHistoryDialog::ShowNodeHistory(CResultsStore* store, uint8_t nodeId, QWidget* parent)
{
  auto* dialog = new CHistoryDialog(store, nodeId, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void CHistoryDialog::ShowCompareWithPrevious(CResultsStore* store, QWidget* parent)
{
  auto* dialog = new CHistoryDialog(store, 0, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}
