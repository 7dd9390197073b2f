// Dialog-unit geometry: the window and dialogs are laid out in the units of their
// design (a quarter of the average character width, an eighth of the character height).
#pragma once

#include <QRect>

struct DialogUnitScale {
  double x;  // pixels per horizontal dialog unit
  double y;  // pixels per vertical dialog unit
};

constexpr DialogUnitScale DLU_SCALE_9PT{1.75, 1.875};  // main window and about box
constexpr DialogUnitScale DLU_SCALE_8PT{1.5, 1.625};   // input dialogs

inline QRect DluRect(const DialogUnitScale& scale, int x, int y, int w, int h)
{
  return QRect(static_cast<int>(x * scale.x + 0.5), static_cast<int>(y * scale.y + 0.5),
               static_cast<int>(w * scale.x + 0.5), static_cast<int>(h * scale.y + 0.5));
}
