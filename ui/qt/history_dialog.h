// The results store in the window: a node's history with its NH over time as a
// chart, and the comparison of the last health test with the full test before.
// The queries run on a worker thread owned by the dialog (a locked database can
// keep them waiting up to the store's busy timeout); the dialog shows
// "Loading..." until their answer is posted back to the GUI thread. Closing the
// dialog waits for a query in flight, never longer.
#pragma once

#include <QDialog>

#include <cstdint>

#include "link/node_id.h"
#include <memory>
#include <thread>

class CResultsStore;
class QPlainTextEdit;
class QLineSeries;
class QDateTimeAxis;
struct HistoryView;

constexpr const char* HISTORY_LOADING_TEXT = "Loading...";

class CHistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // nodeId 0: no chart, the comparison only. store may be null (history off).
  CHistoryDialog(std::shared_ptr<CResultsStore> store, NodeId nodeId, QWidget* parent = nullptr);
  ~CHistoryDialog() override;

  // The NH series of the chart (nullptr for a comparison) and the text shown.
  QLineSeries* NhSeries() const { return series_; }
  QString Text() const;
  // True until the query's answer is shown.
  bool Loading() const { return loading_; }

  // "History of node 005" with the chart; the comparison of the last test.
  static void ShowNodeHistory(std::shared_ptr<CResultsStore> store, NodeId nodeId, QWidget* parent);
  static void ShowCompareWithPrevious(std::shared_ptr<CResultsStore> store, QWidget* parent);

 signals:
  // The query's answer is shown.
  void Loaded();

 private:
  void Show(const HistoryView& view);

  QPlainTextEdit* text_ = nullptr;
  QLineSeries* series_ = nullptr;
  QDateTimeAxis* timeAxis_ = nullptr;
  bool loading_ = true;
  std::thread worker_;  // the query; joined by the destructor
};
