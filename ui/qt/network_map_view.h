// The "Network map" tab: the map drawn with Qt from the Graphviz positions.
// Nodes coloured by category and shaped by role, routes bold with arrows, link
// checks green or red with their acknowledged count, neighbours faint and
// dashed (switchable). A click on a node makes it the current node (onNodeClicked)
// and dims what is neither its neighbour nor on its route; the tooltip shows its
// figures; the wheel zooms, dragging pans. "Open report" opens the last HTML
// report in the system browser. With Long Range nodes the star is drawn to the
// right of the mesh (positions of LongRangeMap_Layout) and a switch shows the
// classic mesh, the star or both.
//
// GUI thread only. ShowMap takes copies.
#pragma once

#include <QGraphicsView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "report/network_map.h"
#include "report/network_view.h"

class QCheckBox;
class QComboBox;
class QGraphicsItem;
class QGraphicsScene;
class QLabel;
class QPushButton;

class CMapGraphicsView : public QGraphicsView {
  Q_OBJECT
 public:
  using QGraphicsView::QGraphicsView;
  std::function<void(uint8_t nodeId)> onNodeClicked;
  std::function<void()> onBackgroundClicked;
  // Fits the whole map into the view until the user zooms.
  void FitMap();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool autoFit_ = true;
};

class CNetworkMapView : public QWidget {
  Q_OBJECT
 public:
  explicit CNetworkMapView(QWidget* parent = nullptr);

  void ShowMap(const ReportNetwork& network, const MapLayout& layout);
  // The HTML report "Open report" opens ("" disables it).
  void SetReportPath(const QString& path);
  // Lights up the node, its neighbours and its route; 0 lights everything.
  void Highlight(uint8_t nodeId);

  std::function<void(uint8_t nodeId)> onNodeClicked;
  // Opens a file in the system browser (tests replace it).
  std::function<void(const QString& path)> openReport;

  // For tests.
  CMapGraphicsView* View() const { return view_; }
  QGraphicsItem* NodeItem(uint8_t nodeId) const;
  QCheckBox* NeighborSwitch() const { return neighbors_; }
  // 0: classic and Long Range, 1: classic mesh, 2: Long Range star; hidden without LR nodes.
  QComboBox* ViewSwitch() const { return show_; }
  const std::vector<QGraphicsItem*>& StarItems() const { return starItems_; }
  const std::vector<QGraphicsItem*>& ClassicItems() const { return classicItems_; }
  QPushButton* OpenReportButton() const { return openReport_; }
  int RouteItemCount() const { return static_cast<int>(routes_.size()); }
  int CheckItemCount() const { return static_cast<int>(checks_.size()); }
  const std::vector<QGraphicsItem*>& RouteItems() const { return routes_; }
  const std::vector<QGraphicsItem*>& CheckItems() const { return checks_; }

 private:
  struct Related {
    std::vector<QGraphicsItem*> items;
  };

  CMapGraphicsView* view_ = nullptr;
  QGraphicsScene* scene_ = nullptr;
  QCheckBox* neighbors_ = nullptr;
  QComboBox* show_ = nullptr;
  QPushButton* openReport_ = nullptr;
  QLabel* status_ = nullptr;
  QString reportPath_;
  std::map<uint8_t, QGraphicsItem*> nodes_;
  std::vector<QGraphicsItem*> neighborItems_;
  std::vector<QGraphicsItem*> routes_;
  std::vector<QGraphicsItem*> checks_;
  std::map<uint8_t, Related> related_;
  std::vector<QGraphicsItem*> classicItems_;  // top-level items of the mesh
  std::vector<QGraphicsItem*> starItems_;     // top-level items of the star

  void DrawStar(const ReportNetwork& network, const LongRangeStar& star, double left);
  // Shows what the switch asks and fits the view to it.
  void ApplyView();
};
