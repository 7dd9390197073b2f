/*
 * Draws the health icons as white pixmaps of HEALTH_ICON_WIDTH by HEALTH_ICON_HEIGHT: a traffic
 * light with chosen lamps lit, a stop sign, or nothing. HealthIconPixmap builds the set once in a
 * static array indexed by icon kind and returns the entry for the kind asked for. AppIconPixmap is
 * the traffic light with all three lamps lit.
 */
#include "ui/qt/health_icons.h"

#include "ui/window_ops.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPolygonF>
#include <QtMath>

#include <array>

namespace {

// The index matches the lamp's bit in litMask: 0 red, 1 amber, 2 green.
const QColor LAMP_ON[3] = {QColor(230, 30, 30), QColor(255, 170, 0), QColor(20, 200, 60)};
const QColor LAMP_OFF[3] = {QColor(90, 30, 30), QColor(90, 70, 20), QColor(25, 75, 35)};

// Lamps top to bottom: red, amber, green. litMask bit 0 = red, 1 = amber, 2 = green.
QPixmap TrafficLight(unsigned litMask)
{
  QPixmap pixmap(HEALTH_ICON_WIDTH, HEALTH_ICON_HEIGHT);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(20, 20, 20), 1));
  painter.setBrush(QColor(50, 50, 50));
  // The half-pixel offsets put the 1-pixel outline on pixel centres.
  painter.drawRoundedRect(QRectF(4.5, 0.5, 15, 31), 4, 4);
  for (int lamp = 0; lamp < 3; ++lamp) {
    painter.setBrush((litMask >> lamp) & 1u ? LAMP_ON[lamp] : LAMP_OFF[lamp]);
    painter.setPen(Qt::NoPen);
    // Lamp centres are at y = 6, 16 and 26, 10 pixels apart.
    painter.drawEllipse(QPointF(12, 6 + lamp * 10), 4.2, 4.2);
  }
  return pixmap;
}

QPixmap StopSign()
{
  QPixmap pixmap(HEALTH_ICON_WIDTH, HEALTH_ICON_HEIGHT);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPolygonF octagon;
  const QPointF centre(12, 16);
  for (int corner = 0; corner < 8; ++corner) {
    // Starting at 22.5 degrees puts flat edges at the top, bottom and sides.
    double angle = qDegreesToRadians(22.5 + 45.0 * corner);
    octagon << centre + QPointF(11.5 * std::cos(angle), 11.5 * std::sin(angle));
  }
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(QColor(200, 20, 20));
  painter.drawPolygon(octagon);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // An exclamation mark: a bar, then a dot below it.
  painter.drawRoundedRect(QRectF(10.5, 8, 3, 10), 1.5, 1.5);
  painter.drawEllipse(QPointF(12, 22), 1.8, 1.8);
  return pixmap;
}

QPixmap Blank()
{
  QPixmap pixmap(HEALTH_ICON_WIDTH, HEALTH_ICON_HEIGHT);
  pixmap.fill(Qt::white);
  return pixmap;
}

}  // namespace

QPixmap HealthIconPixmap(int kind)
{
  // Kind 1 (green) is mask 4, kind 2 (amber) is mask 2, and kind 3 (red) is mask 1; the
  // static_assert below pins that order.
  static const std::array<QPixmap, HEALTH_ICON_COUNT> icons = {Blank(), TrafficLight(4), TrafficLight(2),
                                                               TrafficLight(1), StopSign()};
  static_assert(HEALTH_ICON_GREEN == 1 && HEALTH_ICON_AMBER == 2 && HEALTH_ICON_RED == 3 && HEALTH_ICON_STOP == 4);
  // A kind outside the table gives an empty QPixmap.
  if (kind < 0 || kind >= HEALTH_ICON_COUNT) return QPixmap();
  return icons[static_cast<size_t>(kind)];
}

// Mask 7 lights all three lamps.
QPixmap AppIconPixmap() { return TrafficLight(7); }
