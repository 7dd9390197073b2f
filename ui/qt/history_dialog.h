// The results store in the window: a node's history with its NH over time as a
// chart, and the comparison of the last health test with the full test before.
// Both read the store on the GUI thread (a few milliseconds; the store never
// waits for the link).
#pragma once

#include <QDialog>

#include <cstdint>

class CResultsStore;
class QPlainTextEdit;
class QChartView;
class QLineSeries;

class CHistoryDialog : public QDialog {
 public:
  // nodeId 0: no chart, the comparison only.
  CHistoryDialog(CResultsStore* store, uint8_t nodeId, QWidget* parent = nullptr);

  // The NH series of the chart (nullptr for a comparison) and the text shown.
  QLineSeries* NhSeries() const { return series_; }
  QString Text() const;

  // "History of node 005" with the chart; the comparison of the last test.
  static void ShowNodeHistory(CResultsStore* store, uint8_t nodeId, QWidget* parent);
  static void ShowCompareWithPrevious(CResultsStore* store, QWidget* parent);

 private:
  QPlainTextEdit* text_ = nullptr;
  QLineSeries* series_ = nullptr;
};
