#include "report/map_routing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <utility>

namespace {

constexpr double kMargin = 4;  // clearance of a path from another node's box
constexpr double kLane = 7;    // spacing of the edges of one pair
constexpr double kCorner = 1;  // path corners sit this far outside the clearance box
constexpr double kLabelGap = 3;

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box ShapeBox(const MapShape& s, double margin)
{
  return {s.centre.x - s.width / 2 - margin, s.centre.y - s.height / 2 - margin, s.centre.x + s.width / 2 + margin,
          s.centre.y + s.height / 2 + margin};
}

bool Overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

bool InsideOpen(const Box& r, MapPoint p) { return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1; }

// Whether the segment a-b runs through the inside of the box (touching its edge is not).
bool Enters(MapPoint a, MapPoint b, const Box& r)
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

double Distance(MapPoint a, MapPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

double Length(const std::vector<MapPoint>& path)
{
  double length = 0;
  for (size_t i = 1; i < path.size(); ++i) length += Distance(path[i - 1], path[i]);
  return length;
}

bool Visible(MapPoint a, MapPoint b, const std::vector<Box>& obstacles)
{
  for (const Box& r : obstacles)
    if (Enters(a, b, r)) return false;
  return true;
}

// The obstacles filed by the cells of a uniform grid, so that a sight line is tested only
// against the boxes near it. Every box is filed in each cell its box (a little widened)
// meets; a point falls in the cell of its rounded-down coordinates, and the cell index only
// grows with the coordinate, so a point inside a box is in one of the box's cells. A line
// is looked up column by column, over the rows its height spans there plus one row either
// side: far more than any rounding, so the answers are those of testing every box.
class ObstacleGrid {
 public:
  explicit ObstacleGrid(const std::vector<Box>& boxes) : boxes_(boxes), seen_(boxes.size(), 0)
  {
    if (boxes.empty()) return;
    double x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
    for (const Box& r : boxes) {
      x0 = std::min(x0, r.x0);
      y0 = std::min(y0, r.y0);
      x1 = std::max(x1, r.x1);
      y1 = std::max(y1, r.y1);
    }
    const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(boxes.size())))));
    columns_ = rows_ = side;
    originX_ = x0;
    originY_ = y0;
    width_ = x1 > x0 ? (x1 - x0) / side : 1;
    height_ = y1 > y0 ? (y1 - y0) / side : 1;
    std::vector<int> counts(static_cast<size_t>(columns_ * rows_) + 1, 0);
    auto each = [&](const Box& r, auto&& visit) {
      const double padX = width_ / 64, padY = height_ / 64;
      const int c0 = Column(r.x0 - padX), c1 = Column(r.x1 + padX);
      const int r0 = Row(r.y0 - padY), r1 = Row(r.y1 + padY);
      for (int c = c0; c <= c1; ++c)
        for (int w = r0; w <= r1; ++w) visit(c * rows_ + w);
    };
    for (const Box& r : boxes) each(r, [&](int cell) { ++counts[static_cast<size_t>(cell) + 1]; });
    for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    start_ = counts;
    items_.resize(static_cast<size_t>(counts.back()));
    for (size_t i = 0; i < boxes.size(); ++i)
      each(boxes[i],
           [&](int cell) { items_[static_cast<size_t>(counts[static_cast<size_t>(cell)]++)] = static_cast<int>(i); });
  }

  // Whether the point lies inside none of the boxes (touching an edge is outside).
  bool Free(MapPoint p) const
  {
    if (boxes_.empty()) return true;
    const int cell = Column(p.x) * rows_ + Row(p.y);
    for (int k = start_[static_cast<size_t>(cell)]; k < start_[static_cast<size_t>(cell) + 1]; ++k)
      if (InsideOpen(boxes_[static_cast<size_t>(items_[static_cast<size_t>(k)])], p)) return false;
    return true;
  }

  // Whether the segment a-b enters none of the boxes. `last` is the box that blocked the
  // caller's previous line (or -1): tried first, and set to the box that blocks this one.
  bool Visible(MapPoint a, MapPoint b, int& last)
  {
    if (boxes_.empty()) return true;
    if (last >= 0 && Enters(a, b, boxes_[static_cast<size_t>(last)])) return false;
    if (++stamp_ == 0) {
      std::fill(seen_.begin(), seen_.end(), 0);
      stamp_ = 1;
    }
    const double xMin = std::min(a.x, b.x), xMax = std::max(a.x, b.x);
    const double yMin = std::min(a.y, b.y), yMax = std::max(a.y, b.y);
    const int c0 = Column(xMin), c1 = Column(xMax);
    const double slope = xMax > xMin ? (b.y - a.y) / (b.x - a.x) : 0;
    // From a's end: what blocks the line is most often near where it starts.
    const int step = a.x <= b.x ? 1 : -1;
    for (int c = step > 0 ? c0 : c1;; c += step) {
      double low = yMin, high = yMax;
      if (xMax > xMin) {
        // The line's height over this column (a little widened), within the segment.
        // The first and last columns also hold what lies beyond the grid.
        const double left = c == 0 ? xMin : std::max(xMin, originX_ + (c - 0.05) * width_);
        const double right = c == columns_ - 1 ? xMax : std::min(xMax, originX_ + (c + 1.05) * width_);
        const double yl = a.y + (left - a.x) * slope, yr = a.y + (right - a.x) * slope;
        low = std::max(yMin, std::min(yl, yr));
        high = std::min(yMax, std::max(yl, yr));
        if (low > high) low = yMin, high = yMax;
      }
      const int r0 = std::max(0, Row(low) - 1), r1 = std::min(rows_ - 1, Row(high) + 1);
      const bool up = a.y <= b.y;
      for (int k0 = 0; k0 <= r1 - r0; ++k0) {
        const int w = up ? r0 + k0 : r1 - k0;
        const size_t cell = static_cast<size_t>(c * rows_ + w);
        for (int k = start_[cell]; k < start_[cell + 1]; ++k) {
          const size_t i = static_cast<size_t>(items_[static_cast<size_t>(k)]);
          if (seen_[i] == stamp_) continue;
          seen_[i] = stamp_;
          if (Enters(a, b, boxes_[i])) {
            last = static_cast<int>(i);
            return false;
          }
        }
      }
      if (c == (step > 0 ? c1 : c0)) break;
    }
    return true;
  }

 private:
  static int Index(double at, int count)
  {
    if (!(at > 0)) return 0;  // also NaN
    if (at >= count - 1) return count - 1;
    return static_cast<int>(at);
  }
  int Column(double x) const { return Index(std::floor((x - originX_) / width_), columns_); }
  int Row(double y) const { return Index(std::floor((y - originY_) / height_), rows_); }

  const std::vector<Box>& boxes_;
  int columns_ = 1, rows_ = 1;
  double originX_ = 0, originY_ = 0, width_ = 1, height_ = 1;
  std::vector<int> start_, items_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
};

// Vertices that a failed search found closed. Not around the end: the vertices the search
// reached; each line from one of them to any other vertex (the end too) enters an obstacle.
// Around the end: the end and the vertices that see it, gathered backwards; each line from
// any other vertex (the start too) to one of them enters an obstacle.
struct ClosedSet {
  std::vector<MapPoint> points;  // empty: none known
  bool aroundEnd = false;
};

constexpr size_t kTakenBeforeEnd = 32;  // vertices a search takes before it looks at the end
constexpr size_t kEndPocket = 64;       // most vertices gathered around the end

// Whether the vertices from which the end is seen, gathered backwards from it, stay within
// kEndPocket and hold no start (vertex 0): then `closed` is that set.
bool EndClosedIn(const std::vector<MapPoint>& vertices, ObstacleGrid& grid, ClosedSet& closed)
{
  const size_t n = vertices.size();
  std::vector<size_t> members = {1};
  std::vector<char> in(n, 0);
  in[1] = 1;
  for (size_t k = 0; k < members.size(); ++k) {
    const MapPoint to = vertices[members[k]];
    int last = -1;
    for (size_t u = 0; u < n; ++u) {
      if (in[u] || !grid.Visible(vertices[u], to, last)) continue;
      if (u == 0 || members.size() == kEndPocket) return false;
      in[u] = 1;
      members.push_back(u);
    }
  }
  closed.points.clear();
  for (size_t m : members) closed.points.push_back(vertices[m]);
  closed.aroundEnd = true;
  return true;
}

// Shortest polyline from s to e around the obstacles (filed in `grid`), over their corners;
// empty when there is none. When it found there is none because the start's or the end's
// vertices are closed, `closed` says which; otherwise it is left empty.
std::vector<MapPoint> ShortestPath(MapPoint s, MapPoint e, const std::vector<Box>& obstacles, ObstacleGrid& grid,
                                   ClosedSet& closed)
{
  closed = ClosedSet();
  std::vector<MapPoint> vertices = {s, e};
  for (const Box& r : obstacles) {
    const MapPoint corners[4] = {{r.x0 - kCorner, r.y0 - kCorner},
                                 {r.x1 + kCorner, r.y0 - kCorner},
                                 {r.x1 + kCorner, r.y1 + kCorner},
                                 {r.x0 - kCorner, r.y1 + kCorner}};
    for (const MapPoint& c : corners)
      if (grid.Free(c)) vertices.push_back(c);
  }
  const size_t n = vertices.size();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> cost(n, inf);
  std::vector<double> toEnd(n);
  for (size_t i = 0; i < n; ++i) toEnd[i] = Distance(vertices[i], e);
  std::vector<size_t> from(n, n);
  std::vector<char> done(n, 0);
  cost[0] = 0;
  // The end is reached only over a sight line to it from some vertex (tested as the search
  // would test it); when there is none, the search would try every vertex in vain.
  bool seen = false;
  int last = -1;
  for (size_t v = 0; v < n && !seen; ++v) seen = v != 1 && grid.Visible(vertices[v], e, last);
  if (!seen) return {};
  // hypot is never below the larger leg (but for its last bit): when the leg alone
  // cannot improve a cost, the exact distance cannot either.
  constexpr double kBelow = 1 - 1e-12;
  // A*: the open vertex with the lowest cost plus straight distance to the end (the lowest
  // index among equals); an entry whose vertex has since got cheaper or been done is stale.
  using Entry = std::pair<double, size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
  open.push({cost[0] + toEnd[0], 0});
  size_t taken = 0;
  for (;;) {
    size_t u = n;
    while (!open.empty()) {
      const Entry top = open.top();
      open.pop();
      if (!done[top.second] && top.first == cost[top.second] + toEnd[top.second]) {
        u = top.second;
        break;
      }
    }
    if (u == n) {
      for (size_t v = 0; v < n; ++v)
        if (done[v]) closed.points.push_back(vertices[v]);
      return {};
    }
    if (u == 1) break;
    done[u] = 1;
    // A long search may be filling all but a pocket around the end: once, see whether a few
    // vertices around the end are closed to every other; then no path reaches it.
    if (++taken == kTakenBeforeEnd && EndClosedIn(vertices, grid, closed)) return {};
    const MapPoint at = vertices[u];
    int last = -1;  // lines from one corner are mostly blocked by the same few boxes
    for (size_t v = 0; v < n; ++v) {
      if (done[v]) continue;
      const double dx = vertices[v].x - at.x, dy = vertices[v].y - at.y;
      // Any distance improves on none, so an unreached vertex's is taken only once it is seen.
      if (cost[v] == inf) {
        if (!grid.Visible(at, vertices[v], last)) continue;
        cost[v] = cost[u] + std::hypot(dx, dy);
        from[v] = u;
        open.push({cost[v] + toEnd[v], v});
        continue;
      }
      if (cost[u] + std::max(std::abs(dx), std::abs(dy)) * kBelow >= cost[v]) continue;
      const double c = cost[u] + std::hypot(dx, dy);
      if (c < cost[v] && grid.Visible(at, vertices[v], last)) {
        cost[v] = c;
        from[v] = u;
        open.push({c + toEnd[v], v});
      }
    }
  }
  std::vector<MapPoint> path;
  for (size_t v = 1; v != n; v = from[v]) path.push_back(vertices[v]);
  std::reverse(path.begin(), path.end());
  return path;
}

// Whether a line joins the closed vertices and a free corner of the added boxes (from them
// when they are the start's, to them when they are the end's).
bool LeavesClosed(const ClosedSet& closed, const std::vector<Box>& added, ObstacleGrid& grid)
{
  int last = -1;
  for (const Box& r : added) {
    const MapPoint corners[4] = {{r.x0 - kCorner, r.y0 - kCorner},
                                 {r.x1 + kCorner, r.y0 - kCorner},
                                 {r.x1 + kCorner, r.y1 + kCorner},
                                 {r.x0 - kCorner, r.y1 + kCorner}};
    for (const MapPoint& c : corners) {
      if (!grid.Free(c)) continue;
      for (const MapPoint& p : closed.points)
        if (closed.aroundEnd ? grid.Visible(c, p, last) : grid.Visible(p, c, last)) return true;
    }
  }
  return false;
}

// Path from s to e that enters none of the obstacles; a straight line when there is none.
std::vector<MapPoint> PathAround(MapPoint s, MapPoint e, const std::vector<Box>& obstacles, bool& clear)
{
  clear = true;
  if (Visible(s, e, obstacles)) return {s, e};
  // Search among the obstacles near the line first; widen until the path found is clear of all.
  // A wider corridor only adds obstacles. When a search found its start's or its end's
  // vertices closed (`closed`), adding obstacles keeps them so: the next search can only
  // cross into or out of them over a corner of a box the wider corridor adds. When no such
  // corner sees them (or is seen from them), that search would fail as well and is not made.
  ClosedSet closed;
  std::vector<char> inCorridor(obstacles.size(), 0);
  for (double pad = std::max(60.0, Distance(s, e) / 2);; pad *= 2) {
    const Box corridor{std::min(s.x, e.x) - pad, std::min(s.y, e.y) - pad, std::max(s.x, e.x) + pad,
                       std::max(s.y, e.y) + pad};
    std::vector<Box> near, added;
    for (size_t i = 0; i < obstacles.size(); ++i)
      if (Overlap(obstacles[i], corridor)) {
        near.push_back(obstacles[i]);
        if (!inCorridor[i]) added.push_back(obstacles[i]);
        inCorridor[i] = 1;
      }
    const bool all = near.size() == obstacles.size();
    ObstacleGrid grid(near);
    if (!closed.points.empty() && !LeavesClosed(closed, added, grid)) {
      if (all) break;
      continue;
    }
    std::vector<MapPoint> path = ShortestPath(s, e, near, grid, closed);
    bool ok = !path.empty();
    for (size_t i = 1; ok && !all && i < path.size(); ++i) ok = Visible(path[i - 1], path[i], obstacles);
    if (ok) return path;
    if (all) break;
  }
  clear = false;
  return {s, e};
}

// The point where the segment from inside (a) to outside (b) crosses the shape's outline.
MapPoint Crossing(const MapShape& shape, MapPoint a, MapPoint b)
{
  for (int i = 0; i < 40; ++i) {
    const MapPoint m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    if (MapShape_Contains(shape, m))
      a = m;
    else
      b = m;
  }
  return b;
}

// Cuts the path where it leaves the shape at its start.
void ClipStart(std::vector<MapPoint>& path, const MapShape& shape)
{
  if (!MapShape_Contains(shape, path.front())) return;
  size_t i = 1;
  while (i + 1 < path.size() && MapShape_Contains(shape, path[i])) ++i;
  if (MapShape_Contains(shape, path[i])) return;
  const MapPoint at = Crossing(shape, path[i - 1], path[i]);
  path.erase(path.begin(), path.begin() + static_cast<long>(i - 1));
  path.front() = at;
}

void ClipEnd(std::vector<MapPoint>& path, const MapShape& shape)
{
  std::reverse(path.begin(), path.end());
  ClipStart(path, shape);
  std::reverse(path.begin(), path.end());
}

bool LabelFits(const Box& label, const std::vector<Box>& taken)
{
  for (const Box& r : taken)
    if (Overlap(label, r)) return false;
  return true;
}

Box LabelBox(MapPoint centre, double width, double height)
{
  return {centre.x - width / 2 - 1, centre.y - height / 2 - 1, centre.x + width / 2 + 1, centre.y + height / 2 + 1};
}

// A place beside the path (near its middle first) where the label covers no node and no other label.
MapPoint PlaceLabel(const std::vector<MapPoint>& path, double width, double height, const std::vector<Box>& taken)
{
  std::vector<double> along = {0};
  for (size_t i = 1; i < path.size(); ++i) along.push_back(along.back() + Distance(path[i - 1], path[i]));
  const double total = along.back();
  MapPoint middle = path.front();
  for (double fraction : {0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8}) {
    const double at = total * fraction;
    size_t i = 1;
    while (i + 1 < path.size() && along[i] < at) ++i;
    const double piece = along[i] - along[i - 1];
    const double t = piece > 0 ? (at - along[i - 1]) / piece : 0;
    const MapPoint p{path[i - 1].x + t * (path[i].x - path[i - 1].x),
                     path[i - 1].y + t * (path[i].y - path[i - 1].y)};
    if (fraction == 0.5) middle = p;
    const double length = std::max(piece, 1e-9);
    const double nx = -(path[i].y - path[i - 1].y) / length, ny = (path[i].x - path[i - 1].x) / length;
    const double off = std::abs(nx) * width / 2 + std::abs(ny) * height / 2 + kLabelGap;
    for (double side : {1.0, -1.0}) {
      const MapPoint c{p.x + side * off * nx, p.y + side * off * ny};
      if (LabelFits(LabelBox(c, width, height), taken)) return c;
    }
  }
  for (double radius = 8; radius < 400; radius += 8) {
    for (int k = 0; k < 16; ++k) {
      const double angle = k * M_PI / 8;
      const MapPoint c{middle.x + radius * std::cos(angle), middle.y + radius * std::sin(angle)};
      if (LabelFits(LabelBox(c, width, height), taken)) return c;
    }
  }
  return middle;
}

}  // namespace

bool MapShape_Contains(const MapShape& shape, MapPoint point)
{
  const double x = point.x - shape.centre.x, y = point.y - shape.centre.y;
  if (shape.polygon.size() < 3) {
    const double rx = shape.width / 2, ry = shape.height / 2;
    if (rx <= 0 || ry <= 0) return false;
    return (x / rx) * (x / rx) + (y / ry) * (y / ry) <= 1;
  }
  bool inside = false;
  const std::vector<MapPoint>& v = shape.polygon;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    if ((v[i].y > y) != (v[j].y > y) && x < (v[j].x - v[i].x) * (y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
      inside = !inside;
  }
  return inside;
}

std::vector<MapEdgePath> MapRouting_Route(const std::vector<MapShape>& shapes, const std::vector<MapEdgeIn>& edges)
{
  std::vector<MapEdgePath> out(edges.size());
  // Lanes: the edges of one pair, side by side across the line between their centres.
  std::map<std::pair<int, int>, std::vector<size_t>> pairs;
  for (size_t i = 0; i < edges.size(); ++i)
    pairs[{std::min(edges[i].tail, edges[i].head), std::max(edges[i].tail, edges[i].head)}].push_back(i);
  std::vector<Box> labels;
  for (const MapShape& s : shapes) labels.push_back(ShapeBox(s, 1));
  for (const auto& [pair, members] : pairs) {
    const MapShape& low = shapes[pair.first];
    const MapShape& high = shapes[pair.second];
    const double length = std::max(Distance(low.centre, high.centre), 1e-9);
    const double px = -(high.centre.y - low.centre.y) / length, py = (high.centre.x - low.centre.x) / length;
    for (size_t lane = 0; lane < members.size(); ++lane) {
      const MapEdgeIn& edge = edges[members[lane]];
      MapEdgePath& result = out[members[lane]];
      const MapShape& tail = shapes[edge.tail];
      const MapShape& head = shapes[edge.head];
      const double offset = (static_cast<double>(lane) - (members.size() - 1) / 2.0) * kLane;
      MapPoint s{tail.centre.x + offset * px, tail.centre.y + offset * py};
      MapPoint e{head.centre.x + offset * px, head.centre.y + offset * py};
      if (!MapShape_Contains(tail, s)) s = tail.centre;
      if (!MapShape_Contains(head, e)) e = head.centre;
      // Later lanes keep a wider berth, so that the edges of one pair do not meet at a corner,
      // unless that makes a long way round; then the plain clearance, then the least.
      auto around = [&](double margin, bool& clear) {
        std::vector<Box> obstacles;
        for (size_t k = 0; k < shapes.size(); ++k)
          if (static_cast<int>(k) != edge.tail && static_cast<int>(k) != edge.head)
            obstacles.push_back(ShapeBox(shapes[k], margin));
        return PathAround(s, e, obstacles, clear);
      };
      result.points = around(kMargin, result.clear);
      if (lane > 0 && result.clear && result.points.size() > 2) {
        bool clear = false;
        std::vector<MapPoint> wide = around(kMargin + kLane * static_cast<double>(lane), clear);
        if (clear && Length(wide) <= Length(result.points) * 1.15 + 10) result.points = std::move(wide);
      }
      if (!result.clear) result.points = around(0.5, result.clear);
      ClipStart(result.points, tail);
      ClipEnd(result.points, head);
      if (edge.headArrow > 0 && result.points.size() >= 2) {
        MapPoint& end = result.points.back();
        const MapPoint& before = result.points[result.points.size() - 2];
        const double d = std::max(Distance(before, end), 1e-9);
        result.hasTip = true;
        result.tip = end;
        const double back = std::min(edge.headArrow, d * 0.9);
        end = {end.x - (end.x - before.x) / d * back, end.y - (end.y - before.y) / d * back};
      }
      if (edge.labelWidth > 0) {
        result.hasLabel = true;
        result.label = PlaceLabel(result.points, edge.labelWidth, edge.labelHeight, labels);
        labels.push_back(LabelBox(result.label, edge.labelWidth, edge.labelHeight));
      }
    }
  }
  return out;
}
