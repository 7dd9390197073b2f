// The "Network map" tab after a full health test of the demo house: drawn from
// the test's results, a click on a node makes it the current node, its tooltip
// carries its figures, neighbours switch off, "Open report" opens the HTML report.
// With Long Range nodes the star is drawn beside the mesh and the switch shows either or both.
#include "tests/qt/window_fixture.h"

#include "health/engine.h"
#include "health/rating.h"
#include "health/report.h"
#include "network/commands.h"
#include "ui/qt/network_map_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <cstdlib>

namespace {

TEST_F(WindowTest, MapTabShowsTheLastTestAndSelectsTheClickedNode)
{
  ASSERT_TRUE(StartOnSimulator());
  CKelvraToolsDlg& dialog = session->Dialog();
  CNetworkMapView* map = dialog.MapView();
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->OpenReportButton()->isEnabled());

  const std::string reportBefore = NetworkHealth_LastReportPath();
  Click(1019);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return NetworkHealth_LastReportPath() != reportBefore; }, QT_TEST_HEALTH_WAIT_MS));
  ASSERT_TRUE(QTest::qWaitFor([&] { return map->NodeItem(6) != nullptr && map->OpenReportButton()->isEnabled(); },
                              QT_TEST_STEP_WAIT_MS));

  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
    EXPECT_NE(map->NodeItem(static_cast<uint8_t>(id)), nullptr) << id;
  EXPECT_GE(map->RouteItemCount(), 9);
  EXPECT_GE(map->CheckItemCount(), 1);
  EXPECT_NE(map->NodeItem(6)->toolTip().indexOf("NH 01 RED"), -1) << map->NodeItem(6)->toolTip().toStdString();
  // Routes and link checks run from outline to outline around every other node: no point
  // of a line lies well inside a node (001->005 passed through 003).
  std::vector<QGraphicsItem*> lines = map->RouteItems();
  lines.insert(lines.end(), map->CheckItems().begin(), map->CheckItems().end());
  for (QGraphicsItem* line : lines) {
    const QPainterPath path = static_cast<QGraphicsPathItem*>(line)->path();
    for (int step = 1; step < 100; ++step) {
      const QPointF point = path.pointAtPercent(step / 100.0);
      for (int id = 1; id <= 12; ++id) {
        QGraphicsItem* node = map->NodeItem(static_cast<uint8_t>(id));
        if (node != nullptr)  // the inner four fifths of the node's outline
          EXPECT_FALSE(node->contains(node->mapFromScene(point) * 1.25))
              << line->toolTip().toStdString() << " crosses node " << id;
      }
    }
  }

  dialog.show();
  dialog.Tabs()->setCurrentWidget(map);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QGraphicsItem* node5 = map->NodeItem(5);
  const QPoint at = map->View()->mapFromScene(node5->scenePos());
  QTest::mouseClick(map->View()->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(CurrentNodeId.load(), 5);
  EXPECT_EQ(dialog.CurrentNodeLabel()->text(), "Current Node ID:005");
  EXPECT_LT(map->NodeItem(9)->opacity(), 1.0);  // neither neighbour of 5 nor on its route
  EXPECT_EQ(map->NodeItem(1)->opacity(), 1.0);

  QString opened;
  map->openReport = [&](const QString& path) { opened = path; };
  map->OpenReportButton()->click();
  EXPECT_TRUE(opened.endsWith(".html")) << opened.toStdString();
  EXPECT_TRUE(std::filesystem::exists(opened.toStdString()));

  // KT_MAP_SCREENSHOT=FILE saves the tab as it shows the result (docs/map.png).
  if (const char* screenshot = std::getenv("KT_MAP_SCREENSHOT")) {
    map->Highlight(0);
    EXPECT_TRUE(dialog.grab().save(screenshot));
  }
}

TEST(MapTabLongRange, StarBesideTheMeshAndTheSwitch)
{
  ReportNetwork network;
  network.controllerNodeId = 1;
  for (uint8_t id : {1, 2}) {
    ReportNode node;
    node.nodeId = id;
    node.role = id == 1 ? MAP_ROLE_CONTROLLER : MAP_ROLE_REPEATER;
    network.nodes.push_back(node);
  }
  CNetworkMapView classicOnly;
  classicOnly.ShowMap(network, NetworkMap_Layout(network));
  EXPECT_TRUE(classicOnly.ViewSwitch()->isHidden());
  EXPECT_TRUE(classicOnly.StarItems().empty());

  for (int i = 0; i < 40; ++i) {
    ReportLongRangeNode node;
    node.nodeId = static_cast<NodeId>(256 + i);
    node.nh = i == 0 ? 0 : 10;
    node.category = i == 0 ? HEALTH_CATEGORY_FAILED : HEALTH_CATEGORY_GREEN;
    node.haveForward = node.haveReverse = i != 0;
    node.forwardMarginDb = 25;
    node.reverseMarginDb = i == 1 ? 6 : 25;
    network.longRange.push_back(node);
  }
  CNetworkMapView map;
  map.ShowMap(network, NetworkMap_Layout(network));
  ASSERT_FALSE(map.ViewSwitch()->isHidden());
  ASSERT_GE(map.StarItems().size(), 2u * 40 + 1);  // a spoke and a node each, the controller
  // The star lies right of the mesh.
  double meshRight = -1e9;
  for (QGraphicsItem* item : map.ClassicItems()) meshRight = std::max(meshRight, item->sceneBoundingRect().right());
  for (QGraphicsItem* item : map.StarItems()) EXPECT_GT(item->sceneBoundingRect().left(), meshRight);
  // The weak node's tooltip names its margins.
  bool weakShown = false;
  for (QGraphicsItem* item : map.StarItems())
    weakShown = weakShown || item->toolTip().contains(
                                 "LR node 0257: NH 10 GREEN, 0 of 0 frames lost\nforward "
                                 "margin 25 dB, reverse 6 dB");
  EXPECT_TRUE(weakShown);

  auto visible = [](const std::vector<QGraphicsItem*>& items) {
    return std::all_of(items.begin(), items.end(), [](QGraphicsItem* i) { return i->isVisible(); });
  };
  auto hidden = [](const std::vector<QGraphicsItem*>& items) {
    return std::none_of(items.begin(), items.end(), [](QGraphicsItem* i) { return i->isVisible(); });
  };
  const QRectF both = map.View()->sceneRect();
  EXPECT_TRUE(visible(map.StarItems()) && visible(map.ClassicItems()));
  map.ViewSwitch()->setCurrentIndex(1);
  EXPECT_TRUE(hidden(map.StarItems()) && visible(map.ClassicItems()));
  EXPECT_LT(map.View()->sceneRect().width(), both.width());
  map.ViewSwitch()->setCurrentIndex(2);
  EXPECT_TRUE(visible(map.StarItems()) && hidden(map.ClassicItems()));
  map.NeighborSwitch()->setChecked(false);
  map.NeighborSwitch()->setChecked(true);  // neighbours stay hidden with the mesh
  EXPECT_TRUE(hidden(map.ClassicItems()));
  map.ViewSwitch()->setCurrentIndex(0);
  EXPECT_TRUE(visible(map.StarItems()) && visible(map.ClassicItems()));
}

}  // namespace
