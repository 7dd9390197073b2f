// The node list's five pictures (index = icon kind, see HEALTH_ICON_*): blank, traffic
// light with the green, amber or red lamp lit, and a red stop sign with an exclamation
// mark. 24 x 32 pixels, drawn once.
#pragma once

#include <QPixmap>

constexpr int HEALTH_ICON_COUNT = 5;
constexpr int HEALTH_ICON_WIDTH = 24;
constexpr int HEALTH_ICON_HEIGHT = 32;

// kind outside 0..4 gives a null pixmap.
QPixmap HealthIconPixmap(int kind);
// The window's own icon (a traffic light with every lamp lit).
QPixmap AppIconPixmap();
