/*
 * Draws a health report as a graph scene: ShowMap clears everything, places nodes at the positions
 * of a precomputed layout with its y flipped, draws neighbour, route and power-level check edges
 * beneath the node shapes, then a Long Range star to the right. For each node, related_ collects
 * the items that stay lit when that node is clicked, and Highlight dims every other top-level
 * item. ApplyView shows the classic items, the star items or both according to the combo box, then
 * sets the scene rect and refits. CMapGraphicsView refits on each resize until the wheel zooms,
 * and turns clicks into node or background callbacks.
 */
#include "ui/qt/network_map_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "health/report.h"
#include "link/node_id.h"

namespace {

// Only node shapes of the classic map carry this key; star shapes do not, so clicking one counts
// as a background click.
constexpr int MAP_NODE_ID_KEY = 0;  // QGraphicsItem data key of a node's ID
// Each wheel notch multiplies the zoom by this factor or divides it.
constexpr double MAP_ZOOM_STEP = 1.15;
// Opacity of the items that are not related to the highlighted node.
constexpr double MAP_DIM_OPACITY = 0.15;

QColor CategoryColor(const std::string& category) { return QColor(MapCategoryColor(category)); }

// Shape of a role, centred on 0,0 in a w x h box.
QPainterPath RolePath(MapNodeRole role, double w, double h)
{
  // Controller and repeater are ellipses, listening nodes rectangles, FLIRS nodes diamonds and
  // battery nodes triangles with the apex at the bottom, since scene y grows downwards; any other
  // role gives an empty path.
  QPainterPath path;
  const QRectF box(-w / 2, -h / 2, w, h);
  switch (role) {
    case MAP_ROLE_CONTROLLER:
    case MAP_ROLE_REPEATER: path.addEllipse(box); break;
    case MAP_ROLE_LISTENING: path.addRect(box); break;
    case MAP_ROLE_FLIRS:
      path.moveTo(0, -h / 2);
      path.lineTo(w / 2, 0);
      path.lineTo(0, h / 2);
      path.lineTo(-w / 2, 0);
      path.closeSubpath();
      break;
    case MAP_ROLE_BATTERY:
      path.moveTo(-w / 2, -h / 2);
      path.lineTo(w / 2, -h / 2);
      path.lineTo(0, h / 2);
      path.closeSubpath();
      break;
  }
  return path;
}

QString NodeText(const ReportNode& node)
{
  QString text = QString::fromStdString(NodeIdText(node.nodeId));
  if (node.tested) text += QString("\nNH %1").arg(node.nh);
  if (node.hasRoute) {
    // The text shows one hop more than LastWorkingRouteHops returns: a value of 1 gives "2 hops"
    // followed by the speed text.
    const int hops = LastWorkingRouteHops(node.route) + 1;
    text +=
        QString("\n%1 hop%2 %3").arg(hops).arg(hops == 1 ? "" : "s").arg(LastWorkingRouteSpeedText(node.route.speed));
  } else if (node.unreachable) {
    text += "\nunreachable";
  }
  return text;
}

// A line between two node centres, shortened to the node outlines, with an
// arrow head at the end when asked.
QGraphicsPathItem* Connector(QGraphicsScene* scene, QPointF a, QPointF b, double radiusA, double radiusB, bool arrow,
                             const QPen& pen)
{
  const QLineF full(a, b);
  // Nodes that touch or overlap get no line and a null result, which every caller checks.
  if (full.length() <= radiusA + radiusB) return nullptr;
  QLineF line = full;
  // Example: centres 100 apart with radii 10 and 15 give a line from 10% to 85% of the way between
  // them.
  line.setP1(full.pointAt(radiusA / full.length()));
  line.setP2(full.pointAt(1.0 - radiusB / full.length()));
  QPainterPath path(line.p1());
  path.lineTo(line.p2());
  if (arrow) {
    // The head is two strokes of 8 plus the pen width, set 0.4 radians to each side of the line's
    // direction.
    const double angle = std::atan2(line.dy(), line.dx());
    const double size = 8 + pen.widthF();
    const QPointF tip = line.p2();
    path.moveTo(tip);
    path.lineTo(tip - QPointF(size * std::cos(angle - 0.4), size * std::sin(angle - 0.4)));
    path.moveTo(tip);
    path.lineTo(tip - QPointF(size * std::cos(angle + 0.4), size * std::sin(angle + 0.4)));
  }
  auto* item = scene->addPath(path, pen);
  return item;
}

// An edge along its routed path (scene coordinates: Graphviz's y flipped by height), with an
// arrow head at its tip when asked.
QGraphicsPathItem* RoutedConnector(QGraphicsScene* scene, const MapEdgePath& routed, double height, bool arrow,
                                   const QPen& pen)
{
  auto at = [height](MapPoint p) { return QPointF(p.x, height - p.y); };
  QPainterPath path(at(routed.points.front()));
  for (size_t k = 1; k < routed.points.size(); ++k) path.lineTo(at(routed.points[k]));
  if (routed.hasTip) path.lineTo(at(routed.tip));
  if (arrow) {
    const QPointF tip = path.currentPosition();
    // The head points along the last segment: from the last routed point to the tip when there is
    // one, otherwise from the second-last point, so points must hold two entries when there is no
    // tip.
    const QPointF from = routed.hasTip ? at(routed.points.back()) : at(routed.points[routed.points.size() - 2]);
    const double angle = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    const double size = 8 + pen.widthF();
    path.moveTo(tip);
    path.lineTo(tip - QPointF(size * std::cos(angle - 0.4), size * std::sin(angle - 0.4)));
    path.moveTo(tip);
    path.lineTo(tip - QPointF(size * std::cos(angle + 0.4), size * std::sin(angle + 0.4)));
  }
  return scene->addPath(path, pen);
}

}  // namespace

void CMapGraphicsView::FitMap()
{
  // Turns auto-fit back on, so later resizes refit the whole map as well.
  autoFit_ = true;
  resetTransform();
  fitInView(sceneRect(), Qt::KeepAspectRatio);
}

void CMapGraphicsView::resizeEvent(QResizeEvent* event)
{
  QGraphicsView::resizeEvent(event);
  if (autoFit_) {
    resetTransform();
    fitInView(sceneRect(), Qt::KeepAspectRatio);
  }
}

void CMapGraphicsView::wheelEvent(QWheelEvent* event)
{
  // Any wheel zoom ends auto-fit, so a later resize keeps the zoom the user chose.
  autoFit_ = false;
  const double factor = event->angleDelta().y() > 0 ? MAP_ZOOM_STEP : 1.0 / MAP_ZOOM_STEP;
  scale(factor, factor);
  event->accept();
}

void CMapGraphicsView::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    // Walks from the item under the cursor up through its parents, so a click on a node's label or
    // inner ring still finds the shape that holds the ID.
    for (QGraphicsItem* item = itemAt(event->pos()); item != nullptr; item = item->parentItem()) {
      const QVariant id = item->data(MAP_NODE_ID_KEY);
      if (id.isValid()) {
        if (onNodeClicked) onNodeClicked(static_cast<uint8_t>(id.toUInt()));
        event->accept();
        return;
      }
    }
    if (onBackgroundClicked) onBackgroundClicked();
  }
  // Background clicks still reach the base class, which starts the hand drag; node clicks return
  // above without it.
  QGraphicsView::mousePressEvent(event);
}

CNetworkMapView::CNetworkMapView(QWidget* parent) : QWidget(parent)
{
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  neighbors_ = new QCheckBox("Neighbours", this);
  neighbors_->setObjectName("mapNeighbors");
  neighbors_->setChecked(true);
  openReport_ = new QPushButton("Open report", this);
  openReport_->setObjectName("mapOpenReport");
  openReport_->setEnabled(false);
  // This status text stays until the first ShowMap.
  status_ = new QLabel("No health test yet: the map is drawn when a test ends.", this);
  status_->setObjectName("mapStatus");
  show_ = new QComboBox(this);
  show_->setObjectName("mapShow");
  show_->addItems({"Classic and Long Range", "Classic mesh", "Long Range star"});
  show_->setVisible(false);
  bar->addWidget(show_);
  bar->addWidget(neighbors_);
  bar->addWidget(openReport_);
  bar->addWidget(status_, 1);
  layout->addLayout(bar);
  scene_ = new QGraphicsScene(this);
  view_ = new CMapGraphicsView(scene_, this);
  view_->setObjectName("mapView");
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setDragMode(QGraphicsView::ScrollHandDrag);
  view_->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  layout->addWidget(view_, 1);

  // By default a report opens with the desktop's handler for its file type; the member can be
  // replaced.
  openReport = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  view_->onNodeClicked = [this](uint8_t nodeId) {
    Highlight(nodeId);
    if (onNodeClicked) onNodeClicked(nodeId);
  };
  view_->onBackgroundClicked = [this] { Highlight(0); };
  connect(neighbors_, &QCheckBox::toggled, this, [this](bool on) {
    // Neighbour lines stay hidden in the star-only view, whatever the check box says.
    const bool classic = show_->currentIndex() != 2;
    for (QGraphicsItem* item : neighborItems_) item->setVisible(on && classic);
  });
  connect(show_, &QComboBox::currentIndexChanged, this, [this] { ApplyView(); });
  connect(openReport_, &QPushButton::clicked, this, [this] {
    if (!reportPath_.isEmpty() && openReport) openReport(reportPath_);
  });
}

QGraphicsItem* CNetworkMapView::NodeItem(uint8_t nodeId) const
{
  auto it = nodes_.find(nodeId);
  return it == nodes_.end() ? nullptr : it->second;
}

void CNetworkMapView::SetReportPath(const QString& path)
{
  reportPath_ = path;
  openReport_->setEnabled(!path.isEmpty());
  openReport_->setToolTip(path);
}

void CNetworkMapView::ShowMap(const ReportNetwork& network, const MapLayout& layout)
{
  // scene_->clear() deletes every item, so each list of item pointers is emptied with it.
  scene_->clear();
  nodes_.clear();
  neighborItems_.clear();
  routes_.clear();
  checks_.clear();
  related_.clear();
  classicItems_.clear();
  starItems_.clear();
  // On a layout error the scene stays empty and only the status changes; the combo box and the
  // scene rect keep their previous state.
  if (!layout.error.empty()) {
    status_->setText(QString::fromStdString(layout.error));
    return;
  }
  // Graphviz's y grows upwards, the scene's downwards.
  std::map<uint8_t, QPointF> at;
  std::map<uint8_t, double> radius;
  for (const MapLayoutNode& n : layout.nodes) {
    // Example: with a layout height of 500, a node at y 120 is placed at scene y 380.
    at[n.nodeId] = QPointF(n.x, layout.height - n.y);
    // Half of the node's larger side serves as the radius that shortens straight connectors.
    radius[n.nodeId] = std::max(n.width, n.height) / 2;
  }
  // Edges follow the paths routed around the nodes they do not join (straight when none was found).
  std::map<std::string, const MapEdgePath*> routed;
  for (const MapLayoutEdge& edge : layout.edges) routed[edge.key] = &edge.path;
  auto link = [&](const char* kind, uint8_t a, uint8_t b, bool arrow, const QPen& pen) -> QGraphicsPathItem* {
    if (!at.count(a) || !at.count(b)) return nullptr;
    // Looks up the routed path by the key "<kind>_<id a>_<id b>", built the same way by labelAt;
    // an edge without a routed path is drawn straight.
    const auto path = routed.find(std::string(kind) + "_" + NodeIdText(a) + "_" + NodeIdText(b));
    if (path != routed.end()) return RoutedConnector(scene_, *path->second, layout.height, arrow, pen);
    return Connector(scene_, at[a], at[b], radius[a], radius[b], arrow, pen);
  };
  auto labelAt = [&](const char* kind, uint8_t a, uint8_t b, QGraphicsPathItem* item) {
    const auto path = routed.find(std::string(kind) + "_" + NodeIdText(a) + "_" + NodeIdText(b));
    if (path != routed.end() && path->second->hasLabel)
      return QPointF(path->second->label.x, layout.height - path->second->label.y);
    // Without a routed label position, the label sits halfway along the drawn line.
    return item->path().pointAtPercent(0.5);
  };

  QPen neighborPen(QColor("#9e9e9e"), 0.8, Qt::DashLine);
  std::set<std::pair<uint8_t, uint8_t>> pairs;
  for (const ReportNode& node : network.nodes)
    for (uint8_t other : node.neighbors)
      if (other != node.nodeId) pairs.insert({std::min(node.nodeId, other), std::max(node.nodeId, other)});
  for (const auto& [a, b] : pairs) {
    if (QGraphicsPathItem* item = link("nb", a, b, false, neighborPen)) {
      item->setZValue(0);
      item->setToolTip(QString("neighbours %1 and %2")
                           .arg(QString::fromStdString(NodeIdText(a)), QString::fromStdString(NodeIdText(b))));
      neighborItems_.push_back(item);
      related_[a].items.push_back(item);
      related_[b].items.push_back(item);
    }
  }

  for (const MapHop& hop : NetworkMap_RouteHops(network)) {
    const QPen hopPen(QColor(MapSignalColor(hop.verdict)), 2.5);  // coloured by the hop's signal margin
    if (QGraphicsPathItem* item = link("route", hop.from, hop.to, true, hopPen)) {
      // Stacking order: neighbours 0, checks 1, routes 2, check labels 3, node shapes 4.
      item->setZValue(2);
      QString of;
      for (uint8_t n : hop.routesOf) of += (of.isEmpty() ? "" : ", ") + QString::fromStdString(NodeIdText(n));
      const std::string signal = MapHopSignalText(hop);
      item->setToolTip(
          "last working route of node " + of + (signal.empty() ? "" : "; " + QString::fromStdString(signal)));
      routes_.push_back(item);
      // A hop lights up with every node whose route uses it.
      for (uint8_t n : hop.routesOf) related_[n].items.push_back(item);
    }
  }
  for (const ReportNode& node : network.nodes)
    for (const PowerLevelTestResult& check : node.linkChecks) {
      // A check passes only with the success status and every frame acknowledged: 10 of 10 draws a
      // thin green line, 9 of 10 a thicker red one.
      const bool pass =
          check.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES && check.acknowledged == check.frames;
      QPen pen(QColor(pass ? "#2e7d32" : "#c62828"), pass ? 1.2 : 2.0);
      QGraphicsPathItem* item = link("check", check.source, check.destination, false, pen);
      if (item == nullptr) continue;
      item->setZValue(1);
      const QString label = QString("%1/%2").arg(check.acknowledged).arg(check.frames);
      item->setToolTip(
          QString("power-level check %1-%2: %3 acknowledged, %4")
              .arg(QString::fromStdString(NodeIdText(check.source)),
                   QString::fromStdString(NodeIdText(check.destination)), label, PowerLevelStatusText(check.status)));
      auto* text = scene_->addSimpleText(label);
      text->setBrush(pen.color());
      // Centred on the place routed clear of every node.
      const QPointF centre = labelAt("check", check.source, check.destination, item);
      text->setPos(centre - text->boundingRect().center());
      text->setZValue(3);
      checks_.push_back(item);
      // The line and its label light up only with the node whose report lists the check.
      related_[node.nodeId].items.push_back(item);
      related_[node.nodeId].items.push_back(text);
    }

  for (const ReportNode& node : network.nodes) {
    if (!at.count(node.nodeId)) continue;
    double w = 0, h = 0;
    // Takes the node's box from the layout; when an ID appears more than once, the last entry
    // wins.
    for (const MapLayoutNode& n : layout.nodes)
      if (n.nodeId == node.nodeId) {
        w = n.width;
        h = n.height;
      }
    QPen outline(Qt::black, 1);
    if (node.unreachable) outline = QPen(QColor("#b71c1c"), 3, Qt::DashLine);
    auto* shape = scene_->addPath(RolePath(node.role, w, h), outline, QBrush(CategoryColor(node.category)));
    if (node.role == MAP_ROLE_CONTROLLER) {
      // The controller's inner ring, inset 4 units, is a child of the shape and moves with it.
      auto* inner = new QGraphicsEllipseItem(-w / 2 + 4, -h / 2 + 4, w - 8, h - 8, shape);
      inner->setPen(QPen(Qt::black, 1));
    }
    shape->setPos(at[node.nodeId]);
    shape->setZValue(4);
    // The ID stored here is what makes the shape clickable in CMapGraphicsView.
    shape->setData(MAP_NODE_ID_KEY, node.nodeId);
    shape->setToolTip(QString::fromStdString(NetworkMap_NodeTooltip(node)));
    shape->setCursor(Qt::PointingHandCursor);
    auto* text = new QGraphicsSimpleTextItem(NodeText(node), shape);
    QFont font = text->font();
    font.setPointSizeF(7.5);
    text->setFont(font);
    text->setPos(-text->boundingRect().width() / 2, -text->boundingRect().height() / 2);
    nodes_[node.nodeId] = shape;
  }
  // A node's neighbours and the nodes of its route stay lit with it.
  for (const ReportNode& node : network.nodes) {
    Related& r = related_[node.nodeId];
    for (uint8_t n : node.neighbors)
      if (nodes_.count(n)) r.items.push_back(nodes_[n]);
    for (uint8_t n : NetworkMap_RouteChain(network, node))
      if (nodes_.count(n)) r.items.push_back(nodes_[n]);
    if (nodes_.count(node.nodeId)) r.items.push_back(nodes_[node.nodeId]);
  }
  // Only top-level items are collected, before DrawStar runs; children follow their parents'
  // visibility.
  for (QGraphicsItem* item : scene_->items())
    if (item->parentItem() == nullptr) classicItems_.push_back(item);
  // The star begins 60 units right of the classic layout's width.
  DrawStar(network, layout.longRange, layout.width + 60);
  show_->setVisible(!starItems_.empty());
  ApplyView();

  const CategoryCounts c = ReportNetwork_Counts(network);
  QString status =
      QString("%1 GREEN, %2 YELLOW, %3 RED, %4 FAILED").arg(c.green).arg(c.yellow).arg(c.red).arg(c.failed);
  if (!network.neighborDataKnown) status += QString(" - no neighbour links: the controller lists no neighbours");
  status_->setText(status);
}

void CNetworkMapView::Highlight(uint8_t nodeId)
{
  const auto it = related_.find(nodeId);
  // Node 0, or a node with no group, brings every item back to full opacity.
  const bool all = nodeId == 0 || it == related_.end();
  for (QGraphicsItem* item : scene_->items())
    if (item->parentItem() == nullptr) item->setOpacity(all ? 1.0 : MAP_DIM_OPACITY);
  if (all) return;
  for (QGraphicsItem* item : it->second.items) item->setOpacity(1.0);
}

void CNetworkMapView::DrawStar(const ReportNetwork& network, const LongRangeStar& star, double left)
{
  if (star.nodes.empty()) return;
  const QPointF centre(left + star.centreX, star.centreY);
  // star.nodes and network.longRange are paired by index, and the loop stops at the shorter of the
  // two.
  for (size_t i = 0; i < star.nodes.size() && i < network.longRange.size(); ++i) {
    const LongRangeStarNode& at = star.nodes[i];
    const QPointF node(left + at.x, at.y);
    // A failed node's spoke is dashed, like its outline below.
    QPen pen(QColor(LongRangeMap_SpokeColor(at)), 1.6, at.failed ? Qt::DashLine : Qt::SolidLine);
    if (QGraphicsPathItem* spoke =
            Connector(scene_, centre, node, LR_MAP_CONTROLLER_RADIUS, LR_MAP_NODE_RADIUS, false, pen)) {
      spoke->setZValue(0);
      starItems_.push_back(spoke);
    }
  }
  const double r = LR_MAP_CONTROLLER_RADIUS;
  auto* controller = scene_->addEllipse(-r, -r, 2 * r, 2 * r, QPen(Qt::black, 1), QBrush(Qt::white));
  auto* inner = new QGraphicsEllipseItem(-r + 4, -r + 4, 2 * r - 8, 2 * r - 8, controller);
  inner->setPen(QPen(Qt::black, 1));
  controller->setPos(centre);
  controller->setZValue(4);
  auto* label = new QGraphicsSimpleTextItem(QString::fromStdString(NodeIdText(network.controllerNodeId)), controller);
  label->setPos(-label->boundingRect().width() / 2, -label->boundingRect().height() / 2);
  starItems_.push_back(controller);
  QFont font;
  font.setPointSizeF(6.5);
  for (size_t i = 0; i < star.nodes.size() && i < network.longRange.size(); ++i) {
    const LongRangeStarNode& at = star.nodes[i];
    const ReportLongRangeNode& node = network.longRange[i];
    const double n = LR_MAP_NODE_RADIUS;
    auto* shape =
        scene_->addEllipse(-n, -n, 2 * n, 2 * n, QPen(Qt::black, 1, at.failed ? Qt::DashLine : Qt::SolidLine),
                           QBrush(CategoryColor(node.category)));
    shape->setPos(left + at.x, at.y);
    shape->setZValue(4);
    shape->setToolTip(QString::fromStdString(LongRangeMap_NodeTooltip(node)));
    auto* text = new QGraphicsSimpleTextItem(
        QString::fromStdString(FormatNodeId(node.nodeId)) + QString("\nNH %1").arg(node.nh), shape);
    text->setFont(font);
    text->setPos(-text->boundingRect().width() / 2, -text->boundingRect().height() / 2);
    starItems_.push_back(shape);
  }
  // The title sits at the top left of the star area.
  auto* title =
      scene_->addSimpleText(QString("Long Range: %1 nodes, the worst nearest the controller").arg(star.nodes.size()));
  title->setPos(left, 0);
  starItems_.push_back(title);
}

void CNetworkMapView::ApplyView()
{
  // 0 shows both views, 1 the classic mesh and 2 the star; without star items the classic view is
  // forced, whatever the combo says.
  const int which = starItems_.empty() ? 1 : show_->currentIndex();
  for (QGraphicsItem* item : classicItems_) item->setVisible(which != 2);
  for (QGraphicsItem* item : starItems_) item->setVisible(which != 1);
  for (QGraphicsItem* item : neighborItems_) item->setVisible(which != 2 && neighbors_->isChecked());
  QRectF shown;
  if (starItems_.empty()) {
    shown = scene_->itemsBoundingRect();
  } else {
    auto add = [&shown](const std::vector<QGraphicsItem*>& items) {
      for (QGraphicsItem* item : items)
        shown |= item->sceneBoundingRect() | item->mapRectToScene(item->childrenBoundingRect());
    };
    if (which != 2) add(classicItems_);
    if (which != 1) add(starItems_);
  }
  // A 20-unit margin goes round the visible items; FitMap then resets the zoom and turns auto-fit
  // back on.
  scene_->setSceneRect(shown.adjusted(-20, -20, 20, 20));
  view_->FitMap();
}
