#include "report/map_routing.h"

#include "report/map_sight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <utility>

namespace {

constexpr double kMargin = 4;  // clearance of a path from another node's box
constexpr double kLane = 7;    // spacing of the edges of one pair
constexpr double kLabelGap = 3;

MapBox ShapeBox(const MapShape& s, double margin)
{
  return {s.centre.x - s.width / 2 - margin, s.centre.y - s.height / 2 - margin, s.centre.x + s.width / 2 + margin,
          s.centre.y + s.height / 2 + margin};
}

bool Overlap(const MapBox& a, const MapBox& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

double Distance(MapPoint a, MapPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

double Length(const std::vector<MapPoint>& path)
{
  double length = 0;
  for (size_t i = 1; i < path.size(); ++i) length += Distance(path[i - 1], path[i]);
  return length;
}

// The boxes one search goes around, and how it tests a sight line among them: between two
// box corners, the layout's kept answer where it decides, else through the layout's grid.
struct SearchBoxes {
  const std::vector<MapBox>& boxes;
  const std::vector<int>& nodes;  // each box's node (its index in `sight`)
  const std::vector<char>& in;    // per node: its box is among `boxes`
  CMapCornerSight& sight;

  // Whether the line from a to b enters none of the boxes; ca and cb are their corner
  // numbers in `sight` (-1: not a corner).
  bool Sees(MapPoint a, int ca, MapPoint b, int cb, int& last) const
  {
    if (ca >= 0 && cb >= 0) {
      const CMapCornerSight::Answer answer = sight.Sees(static_cast<size_t>(ca), static_cast<size_t>(cb), in);
      if (answer != CMapCornerSight::Answer::kUndecided) return answer == CMapCornerSight::Answer::kClear;
    }
    return sight.Clear(a, b, in, last);
  }
};

// Vertices that a failed search found closed. Not around the end: the vertices the search
// reached; each line from one of them to any other vertex (the end too) enters an obstacle.
// Around the end: the end and the vertices that see it, gathered backwards; each line from
// any other vertex (the start too) to one of them enters an obstacle.
struct ClosedSet {
  std::vector<MapPoint> points;  // empty: none known
  std::vector<int> corners;      // of each point, as in SearchBoxes::Sees
  bool aroundEnd = false;
};

// The vertices of one search: start (0), end (1), then the free corners of the boxes.
struct SearchVertices {
  std::vector<MapPoint> points;
  std::vector<int> corners;  // of each vertex, as in SearchBoxes::Sees

  bool Sees(const SearchBoxes& boxes, size_t from, size_t to, int& last) const
  {
    return boxes.Sees(points[from], corners[from], points[to], corners[to], last);
  }
};

constexpr size_t kTakenBeforeEnd = 32;  // vertices a search takes before it looks at the end
constexpr size_t kEndPocket = 64;       // most vertices gathered around the end

// Whether the vertices from which the end is seen, gathered backwards from it, stay within
// kEndPocket and hold no start (vertex 0): then `closed` is that set.
bool EndClosedIn(const SearchVertices& vertices, const SearchBoxes& boxes, ClosedSet& closed)
{
  const size_t n = vertices.points.size();
  std::vector<size_t> members = {1};
  std::vector<char> in(n, 0);
  in[1] = 1;
  for (size_t k = 0; k < members.size(); ++k) {
    int last = -1;
    for (size_t u = 0; u < n; ++u) {
      if (in[u] || !vertices.Sees(boxes, u, members[k], last)) continue;
      if (u == 0 || members.size() == kEndPocket) return false;
      in[u] = 1;
      members.push_back(u);
    }
  }
  closed.points.clear();
  closed.corners.clear();
  for (size_t m : members) {
    closed.points.push_back(vertices.points[m]);
    closed.corners.push_back(vertices.corners[m]);
  }
  closed.aroundEnd = true;
  return true;
}

// Shortest polyline from s to e around the boxes, over their corners; empty when there is
// none. When it found there is none because the start's or the end's vertices are closed,
// `closed` says which; otherwise it is left empty.
std::vector<MapPoint> ShortestPath(MapPoint s, MapPoint e, const SearchBoxes& boxes, ClosedSet& closed)
{
  closed = ClosedSet();
  SearchVertices vertices;
  vertices.points = {s, e};
  vertices.corners = {-1, -1};
  for (size_t i = 0; i < boxes.boxes.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const int corner = boxes.nodes[i] * 4 + k;
      if (!boxes.sight.FreeAmong(static_cast<size_t>(corner), boxes.in)) continue;
      vertices.points.push_back(MapBox_Corner(boxes.boxes[i], k));
      vertices.corners.push_back(corner);
    }
  }
  const std::vector<MapPoint>& points = vertices.points;
  const size_t n = points.size();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> cost(n, inf);
  std::vector<double> toEnd(n);
  for (size_t i = 0; i < n; ++i) toEnd[i] = Distance(points[i], e);
  std::vector<size_t> from(n, n);
  std::vector<char> done(n, 0);
  cost[0] = 0;
  // The end is reached only over a sight line to it from some vertex (tested as the search
  // would test it); when there is none, the search would try every vertex in vain.
  bool seen = false;
  int last = -1;
  for (size_t v = 0; v < n && !seen; ++v) seen = v != 1 && vertices.Sees(boxes, v, 1, last);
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
      for (size_t v = 0; v < n; ++v) {
        if (!done[v]) continue;
        closed.points.push_back(points[v]);
        closed.corners.push_back(vertices.corners[v]);
      }
      return {};
    }
    if (u == 1) break;
    done[u] = 1;
    // A long search may be filling all but a pocket around the end: once, see whether a few
    // vertices around the end are closed to every other; then no path reaches it.
    if (++taken == kTakenBeforeEnd && EndClosedIn(vertices, boxes, closed)) return {};
    const MapPoint at = points[u];
    int last = -1;  // lines from one corner are mostly blocked by the same few boxes
    for (size_t v = 0; v < n; ++v) {
      if (done[v]) continue;
      const double dx = points[v].x - at.x, dy = points[v].y - at.y;
      // Any distance improves on none, so an unreached vertex's is taken only once it is seen.
      if (cost[v] == inf) {
        if (!vertices.Sees(boxes, u, v, last)) continue;
        cost[v] = cost[u] + std::hypot(dx, dy);
        from[v] = u;
        open.push({cost[v] + toEnd[v], v});
        continue;
      }
      if (cost[u] + std::max(std::abs(dx), std::abs(dy)) * kBelow >= cost[v]) continue;
      const double c = cost[u] + std::hypot(dx, dy);
      if (c < cost[v] && vertices.Sees(boxes, u, v, last)) {
        cost[v] = c;
        from[v] = u;
        open.push({c + toEnd[v], v});
      }
    }
  }
  std::vector<MapPoint> path;
  for (size_t v = 1; v != n; v = from[v]) path.push_back(points[v]);
  std::reverse(path.begin(), path.end());
  return path;
}

// Whether a line joins the closed vertices and a free corner of the added boxes (numbers in
// `boxes`; from the closed ones when they are the start's, to them when they are the end's).
bool LeavesClosed(const ClosedSet& closed, const std::vector<size_t>& added, const SearchBoxes& boxes)
{
  int last = -1;
  for (size_t i : added) {
    for (int k = 0; k < 4; ++k) {
      const int corner = boxes.nodes[i] * 4 + k;
      if (!boxes.sight.FreeAmong(static_cast<size_t>(corner), boxes.in)) continue;
      const MapPoint c = MapBox_Corner(boxes.boxes[i], k);
      for (size_t p = 0; p < closed.points.size(); ++p) {
        const MapPoint q = closed.points[p];
        const int cq = closed.corners[p];
        if (closed.aroundEnd ? boxes.Sees(c, corner, q, cq, last) : boxes.Sees(q, cq, c, corner, last)) return true;
      }
    }
  }
  return false;
}

// The boxes an edge goes around: every node's but its ends', at one margin.
struct EdgeObstacles {
  std::vector<MapBox> boxes;  // in the nodes' order
  std::vector<int> nodes;     // each box's node
  std::vector<char> in;       // per node: its box is among `boxes`
  CMapCornerSight& sight;     // every node's box at this margin
};

// Path from s to e that enters none of the obstacles; a straight line when there is none.
std::vector<MapPoint> PathAround(MapPoint s, MapPoint e, const EdgeObstacles& around, bool& clear)
{
  const std::vector<MapBox>& obstacles = around.boxes;
  clear = true;
  if (around.sight.Clear(s, e, around.in)) return {s, e};
  // Search among the obstacles near the line first; widen until the path found is clear of all.
  // A wider corridor only adds obstacles. When a search found its start's or its end's
  // vertices closed (`closed`), adding obstacles keeps them so: the next search can only
  // cross into or out of them over a corner of a box the wider corridor adds. When no such
  // corner sees them (or is seen from them), that search would fail as well and is not made.
  ClosedSet closed;
  std::vector<char> inCorridor(obstacles.size(), 0);
  std::vector<char> inNear(around.sight.Boxes().size(), 0);
  for (double pad = std::max(60.0, Distance(s, e) / 2);; pad *= 2) {
    const MapBox corridor{std::min(s.x, e.x) - pad, std::min(s.y, e.y) - pad, std::max(s.x, e.x) + pad,
                          std::max(s.y, e.y) + pad};
    std::vector<MapBox> near;
    std::vector<int> nearNodes;
    std::vector<size_t> added;  // indexes into near
    for (size_t i = 0; i < obstacles.size(); ++i)
      if (Overlap(obstacles[i], corridor)) {
        if (!inCorridor[i]) added.push_back(near.size());
        near.push_back(obstacles[i]);
        nearNodes.push_back(around.nodes[i]);
        inNear[static_cast<size_t>(around.nodes[i])] = 1;
        inCorridor[i] = 1;
      }
    const bool all = near.size() == obstacles.size();
    const SearchBoxes boxes{near, nearNodes, inNear, around.sight};
    if (!closed.points.empty() && !LeavesClosed(closed, added, boxes)) {
      if (all) break;
      continue;
    }
    std::vector<MapPoint> path = ShortestPath(s, e, boxes, closed);
    bool ok = !path.empty();
    for (size_t i = 1; ok && !all && i < path.size(); ++i) ok = around.sight.Clear(path[i - 1], path[i], around.in);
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

bool LabelFits(const MapBox& label, const std::vector<MapBox>& taken)
{
  for (const MapBox& r : taken)
    if (Overlap(label, r)) return false;
  return true;
}

MapBox LabelBox(MapPoint centre, double width, double height)
{
  return {centre.x - width / 2 - 1, centre.y - height / 2 - 1, centre.x + width / 2 + 1, centre.y + height / 2 + 1};
}

// A place beside the path (near its middle first) where the label covers no node and no other label.
MapPoint PlaceLabel(const std::vector<MapPoint>& path, double width, double height, const std::vector<MapBox>& taken)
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
  std::vector<MapBox> labels;
  for (const MapShape& s : shapes) labels.push_back(ShapeBox(s, 1));
  // Every node's box and the sight lines between their corners, per margin.
  std::map<double, std::unique_ptr<CMapCornerSight>> sights;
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
        auto [at, made] = sights.try_emplace(margin, nullptr);
        if (made) {
          std::vector<MapBox> boxes;
          for (const MapShape& shape : shapes) boxes.push_back(ShapeBox(shape, margin));
          at->second = std::make_unique<CMapCornerSight>(std::move(boxes));
        }
        EdgeObstacles obstacles{{}, {}, std::vector<char>(shapes.size(), 0), *at->second};
        for (size_t k = 0; k < shapes.size(); ++k)
          if (static_cast<int>(k) != edge.tail && static_cast<int>(k) != edge.head) {
            obstacles.boxes.push_back(obstacles.sight.Boxes()[k]);
            obstacles.nodes.push_back(static_cast<int>(k));
            obstacles.in[k] = 1;
          }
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
