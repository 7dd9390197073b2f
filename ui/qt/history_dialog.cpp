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

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/results_store.h"
#include "store/store_commands.h"
#include "store/store_queries.h"
#include "store/store_text.h"

// What a history query found, handed from the worker to the GUI thread.
struct HistoryView {
  std::vector<std::string> lines;
  std::vector<std::pair<std::time_t, int>> nh;  // (test start, NH), oldest first
};

namespace {

constexpr int HISTORY_CHART_RUNS = 100;

// Runs query on the network of the last result published to the store, else
// on the newest network stored; nothing when history is off or nothing is stored.
void ReadOnNetwork(CResultsStore* store, const std::function<void(StoreConnection&, const ResultsNetwork&)>& query)
{
  if (store == nullptr || !store->IsOpen()) return;
  std::string error;
  store->Read(
      [&](StoreConnection& db) {
        std::optional<ResultsNetwork> network = store->CurrentNetwork();
        if (!network) network = Store_LatestNetwork(db);
        if (network) query(db, *network);
      },
      error);
}

// The comparison of the last health test with the full test before it.
HistoryView QueryCompare(CResultsStore* store)
{
  long long last = 0;
  ReadOnNetwork(store, [&](StoreConnection& db, const ResultsNetwork& network) {
    std::vector<StoredRun> runs = Store_ListRuns(db, network, 1, "health");
    if (!runs.empty()) last = runs.front().id;
  });
  return HistoryView{StoreCommand_Compare(store, last, 0).lines, {}};
}

// A node's history table and its NH per stored test.
HistoryView QueryNodeHistory(CResultsStore* store, NodeId nodeId)
{
  HistoryView view{StoreCommand_History(store, nodeId, STORE_HISTORY_DEFAULT).lines, {}};
  ReadOnNetwork(store, [&](StoreConnection& db, const ResultsNetwork& network) {
    // The chart needs NH only.
    for (const StoredNode& node : Store_NodeHistory(db, network, nodeId, HISTORY_CHART_RUNS, false))
      view.nh.emplace_back(node.startedAt, node.result.nh);
  });
  return view;
}

QString Lines(const std::vector<std::string>& lines)
{
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + "\n";
  return text;
}

}  // namespace

CHistoryDialog::CHistoryDialog(std::shared_ptr<CResultsStore> store, NodeId nodeId, QWidget* parent) : QDialog(parent)
{
  setObjectName(nodeId != 0 ? "historyDialog" : "compareDialog");
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("historyText");
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setPlainText(HISTORY_LOADING_TEXT);

  if (nodeId == 0) {
    setWindowTitle("Compare with previous run");
    layout->addWidget(text_);
    resize(720, 480);
  } else {
    setWindowTitle(QString::fromStdString("History of node " + FormatNodeId(nodeId)));
    series_ = new QLineSeries();
    series_->setName("NH");
    series_->setPointsVisible(true);
    auto* chart = new QChart();
    chart->addSeries(series_);
    chart->legend()->hide();
    timeAxis_ = new QDateTimeAxis();
    timeAxis_->setFormat("yyyy-MM-dd hh:mm");
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    series_->attachAxis(timeAxis_);
    auto* nh = new QValueAxis();
    nh->setRange(0, 10);
    nh->setTickCount(6);
    nh->setLabelFormat("%d");
    chart->addAxis(nh, Qt::AlignLeft);
    series_->attachAxis(nh);
    auto* view = new QChartView(chart, this);
    view->setObjectName("historyChart");
    view->setMinimumHeight(240);
    layout->addWidget(view);
    layout->addWidget(text_);
    resize(820, 560);
  }

  // The destructor joins the worker before the dialog goes, so the answer is
  // posted to a live object; an answer still queued then is dropped with it.
  worker_ = std::thread([this, store = std::move(store), nodeId] {
    auto view = std::make_shared<HistoryView>(nodeId != 0 ? QueryNodeHistory(store.get(), nodeId)
                                                          : QueryCompare(store.get()));
    QMetaObject::invokeMethod(
        this, [this, view] { Show(*view); }, Qt::QueuedConnection);
  });
}

CHistoryDialog::~CHistoryDialog()
{
  if (worker_.joinable()) worker_.join();
}

void CHistoryDialog::Show(const HistoryView& view)
{
  text_->setPlainText(Lines(view.lines));
  if (series_ != nullptr) {
    for (const auto& [startedAt, nh] : view.nh) series_->append(double(startedAt) * 1000.0, nh);
    if (!view.nh.empty()) {
      const QDateTime first = QDateTime::fromSecsSinceEpoch(view.nh.front().first);
      const QDateTime last = QDateTime::fromSecsSinceEpoch(view.nh.back().first);
      timeAxis_->setRange(first.addSecs(-3600), last.addSecs(3600));
    }
  }
  loading_ = false;
  emit Loaded();
}

QString CHistoryDialog::Text() const { return text_->toPlainText(); }

void CHistoryDialog::ShowNodeHistory(std::shared_ptr<CResultsStore> store, NodeId nodeId, QWidget* parent)
{
  auto* dialog = new CHistoryDialog(std::move(store), nodeId, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void CHistoryDialog::ShowCompareWithPrevious(std::shared_ptr<CResultsStore> store, QWidget* parent)
{
  auto* dialog = new CHistoryDialog(std::move(store), 0, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}
