// Sight lines among the boxes of the map's nodes, for the edge routing (map_routing.cpp):
// whether a segment runs through a box, the boxes filed in a uniform grid so that a line is
// tested only against the boxes near it, and the answers between box corners kept for all
// the searches of one layout.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "report/map_routing.h"

struct MapBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Path corners sit this far outside a box.
constexpr double kMapCornerGap = 1;

// Corner k (0..3: counter-clockwise from the lowest x and y) just outside the box.
inline MapPoint MapBox_Corner(const MapBox& r, int k)
{
  switch (k) {
    case 0: return {r.x0 - kMapCornerGap, r.y0 - kMapCornerGap};
    case 1: return {r.x1 + kMapCornerGap, r.y0 - kMapCornerGap};
    case 2: return {r.x1 + kMapCornerGap, r.y1 + kMapCornerGap};
    default: return {r.x0 - kMapCornerGap, r.y1 + kMapCornerGap};
  }
}

// Whether the segment a-b runs through the inside of the box (touching its edge is not).
// The answer for a-b and for b-a may differ in the last bit: callers keep one direction.
inline bool MapBox_Enters(MapPoint a, MapPoint b, const MapBox& r)
{
  if (std::max(a.x, b.x) <= r.x0 || std::min(a.x, b.x) >= r.x1 || std::max(a.y, b.y) <= r.y0 ||
      std::min(a.y, b.y) >= r.y1)
    return false;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] <= 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t >= t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t <= t0) return false;
      t1 = std::min(t1, t);
    }
  }
  // The length inside, (t1 - t0) * hypot: hypot lies between the larger leg and the sum of
  // the legs (each widened by far more than its rounding), so most answers need no hypot.
  const double inside = t1 - t0;
  if (inside <= 0) return false;
  const double ax = std::abs(dx), ay = std::abs(dy);
  if (inside * (std::max(ax, ay) * (1 - 1e-12)) > 1e-6) return true;
  if (inside * ((ax + ay) * (1 + 1e-12)) <= 1e-6) return false;
  return inside * std::hypot(dx, dy) > 1e-6;
}

// The boxes filed by the cells of a uniform grid, so that a sight line is tested only
// against the boxes near it. Every box is filed in each cell its box (a little widened)
// meets; a point falls in the cell of its rounded-down coordinates, and the cell index only
// grows with the coordinate, so a point inside a box is in one of the box's cells. A line
// is looked up column by column, over the rows its height spans there plus one row either
// side: far more than any rounding, so the answers are those of testing every box.
class CMapObstacleGrid {
 public:
  explicit CMapObstacleGrid(const std::vector<MapBox>& boxes);  // kept by reference
  CMapObstacleGrid(const CMapObstacleGrid&) = delete;
  CMapObstacleGrid& operator=(const CMapObstacleGrid&) = delete;

  // The boxes the point lies inside (touching an edge is outside).
  std::vector<int> Inside(MapPoint p) const;

  // Whether the segment a-b enters none of the boxes (but box `skip`, if any, and only those
  // marked in `among`, if given). `last` is the box that blocked the caller's previous line
  // (or -1): tried first, and set to the box that blocks this one.
  bool Visible(MapPoint a, MapPoint b, int& last, int skip = -1, const std::vector<char>* among = nullptr);

 private:
  int Column(double x) const;
  int Row(double y) const;

  const std::vector<MapBox>& boxes_;
  int columns_ = 1, rows_ = 1;
  double originX_ = 0, originY_ = 0, width_ = 1, height_ = 1;
  std::vector<int> start_, items_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
};

// The sight lines between the corners of every node's box (at one margin), kept for all the
// searches of one layout: a line is kept as clear of all the boxes, or as one box it enters
// and (sought only when asked) whether it enters another and which. A search among some of
// these boxes takes a line as blocked when it enters one of the search's boxes, as clear when
// it enters none or only boxes outside the search; it tests any other line itself. Corner c
// is MapBox_Corner(box c / 4, c % 4).
class CMapCornerSight {
 public:
  enum class Answer { kClear, kBlocked, kUndecided };

  explicit CMapCornerSight(std::vector<MapBox> boxes);
  CMapCornerSight(const CMapCornerSight&) = delete;  // the grid refers to the boxes
  CMapCornerSight& operator=(const CMapCornerSight&) = delete;

  const std::vector<MapBox>& Boxes() const { return boxes_; }

  // Whether the segment a-b enters none of the boxes marked in `among`; `last` as in
  // CMapObstacleGrid::Visible.
  bool Clear(MapPoint a, MapPoint b, const std::vector<char>& among, int& last)
  {
    return grid_.Visible(a, b, last, -1, &among);
  }
  bool Clear(MapPoint a, MapPoint b, const std::vector<char>& among)
  {
    int last = -1;
    return Clear(a, b, among, last);
  }

  // Whether the line from corner `from` to corner `to` enters none of the boxes marked in
  // `among` (one mark per box).
  Answer Sees(size_t from, size_t to, const std::vector<char>& among)
  {
    if (first_ == nullptr) return Answer::kUndecided;
    const uint8_t first = first_.get()[from * corners_.size() + to];
    if (first == kClearEntry) return Answer::kClear;
    if (first != 0 && among[first - 1u]) return Answer::kBlocked;
    return Decide(from, to, among);
  }

  // Whether the corner lies inside none of the boxes marked in `among`.
  bool FreeAmong(size_t corner, const std::vector<char>& among) const
  {
    for (int box : inside_[corner])
      if (among[static_cast<size_t>(box)]) return false;
    return true;
  }

 private:
  // Per pair of corners, the first box the line enters + 1 (0: not known yet; kClearEntry:
  // none), and another + 2 (0: not sought yet; 1: none). One byte each: kept for up to
  // kMostBoxes boxes (a classic network has at most 232 nodes).
  static constexpr uint8_t kClearEntry = 0xff;
  static constexpr size_t kMostBoxes = 253;
  Answer Decide(size_t from, size_t to, const std::vector<char>& among);

  struct Free {
    void operator()(uint8_t* p) const;
  };

  std::vector<MapBox> boxes_;
  CMapObstacleGrid grid_;
  std::vector<MapPoint> corners_;
  std::vector<std::vector<int>> inside_;   // per corner: the boxes it lies inside
  std::unique_ptr<uint8_t, Free> first_;   // corners x corners; zeroed pages, taken from the
  std::unique_ptr<uint8_t, Free> second_;  // system only where written
  std::vector<int> last_;                  // per `from`: the box that blocked its last line
};
