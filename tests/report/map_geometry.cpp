#include "tests/report/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

struct Point {
  double x = 0, y = 0;
};

// A node's outline as drawn: its outer ellipse, or its polygon.
struct Outline {
  std::string name;
  bool ellipse = false;
  double cx = 0, cy = 0, rx = 0, ry = 0;
  std::vector<Point> polygon;

  bool Contains(Point p) const
  {
    if (ellipse) return std::pow((p.x - cx) / rx, 2) + std::pow((p.y - cy) / ry, 2) < 1;
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
      const Point& a = polygon[i];
      const Point& b = polygon[j];
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
  }
};

struct Rect {
  double x0, y0, x1, y1;
};

std::vector<Point> Points(const nlohmann::json& op)
{
  std::vector<Point> out;
  for (const auto& p : op.at("points")) out.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
  return out;
}

Point Bezier(const Point* c, double t)
{
  const double u = 1 - t;
  return {u * u * u * c[0].x + 3 * u * u * t * c[1].x + 3 * u * t * t * c[2].x + t * t * t * c[3].x,
          u * u * u * c[0].y + 3 * u * u * t * c[1].y + 3 * u * t * t * c[2].y + t * t * t * c[3].y};
}

}  // namespace

MapDrawingCheck MapDrawing_Check(const std::string& graphvizJson)
{
  MapDrawingCheck check;
  const nlohmann::json graph = nlohmann::json::parse(graphvizJson);
  std::vector<Outline> outlines;
  for (const auto& object : graph.value("objects", nlohmann::json::array())) {
    Outline outline;
    outline.name = object.value("name", "");
    for (const auto& op : object.value("_draw_", nlohmann::json::array())) {
      const std::string kind = op.value("op", "");
      if (kind == "e" || kind == "E") {
        const auto& r = op.at("rect");
        if (!outline.ellipse || r.at(2).get<double>() > outline.rx) {  // a double circle: the outer one
          outline.ellipse = true;
          outline.cx = r.at(0);
          outline.cy = r.at(1);
          outline.rx = r.at(2);
          outline.ry = r.at(3);
        }
      } else if ((kind == "p" || kind == "P") && !outline.ellipse) {
        outline.polygon = Points(op);
      }
    }
    if (!outline.ellipse && outline.polygon.size() < 3)
      check.problems.push_back("node " + outline.name + ": no outline");
    outlines.push_back(outline);
  }
  check.nodes = static_cast<int>(outlines.size());

  std::vector<std::pair<std::string, Rect>> labels;
  for (const auto& edge : graph.value("edges", nlohmann::json::array())) {
    const size_t tail = edge.at("tail"), head = edge.at("head");
    const std::string id = edge.value("id", outlines.at(tail).name + "->" + outlines.at(head).name);
    ++check.edges;
    bool drawn = false;
    for (const auto& op : edge.value("_draw_", nlohmann::json::array())) {
      if (op.value("op", "") != "b" && op.value("op", "") != "B") continue;
      const std::vector<Point> c = Points(op);
      drawn = c.size() >= 4;
      std::string crossed;
      for (size_t k = 0; k + 3 < c.size() && crossed.empty(); k += 3) {
        for (int s = 0; s <= 64 && crossed.empty(); ++s) {
          const Point p = Bezier(&c[k], s / 64.0);
          for (size_t n = 0; n < outlines.size() && crossed.empty(); ++n)
            if (n != tail && n != head && outlines[n].Contains(p)) crossed = outlines[n].name;
        }
      }
      if (!crossed.empty()) check.problems.push_back("edge " + id + " crosses node " + crossed);
    }
    if (!drawn) check.problems.push_back("edge " + id + ": no path drawn");
    double size = 14;
    for (const auto& op : edge.value("_ldraw_", nlohmann::json::array())) {
      if (op.value("op", "") == "F") size = op.at("size");
      if (op.value("op", "") != "T") continue;
      const double x = op.at("pt").at(0), y = op.at("pt").at(1), width = op.at("width");
      const std::string align = op.value("align", "c");
      const double x0 = align == "l" ? x : align == "r" ? x - width : x - width / 2;
      // The text's box: from its descent below the baseline to its ascent above.
      labels.push_back({id + " label " + op.value("text", ""), {x0, y - 0.25 * size, x0 + width, y + 0.8 * size}});
    }
  }
  check.labels = static_cast<int>(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    const Rect& r = labels[i].second;
    for (const Outline& outline : outlines) {
      bool covered = false;
      for (double x = r.x0; x <= r.x1 && !covered; x += 0.5)
        for (double y = r.y0; y <= r.y1 && !covered; y += 0.5) covered = outline.Contains({x, y});
      if (covered) check.problems.push_back(labels[i].first + " is covered by node " + outline.name);
    }
    for (size_t j = 0; j < i; ++j) {
      const Rect& o = labels[j].second;
      if (r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1)
        check.problems.push_back(labels[i].first + " overlaps " + labels[j].first);
    }
  }
  return check;
}
