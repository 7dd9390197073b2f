/*
 * Draws the Long Range star as SVG and can place it beside the classic map in one document.
 * LongRangeMap_Layout fills rings from the inside out in the order of network.longRange, and
 * LongRangeMap_Svg pairs star.nodes[i] with network.longRange[i] by index, so the two must keep
 * the same order. The SVG draws the rings, then the spokes, then the controller, then the nodes,
 * so that later elements lie on top. NetworkMap_Combine reads the viewBox of both documents and
 * nests their contents in translated groups of a new root.
 */
#include "report/long_range_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "health/rating.h"
#include "health/signal.h"
#include "link/node_id.h"
#include "report/html_report.h"
#include "report/network_map.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Ring 0 has radius 90, ring 1 130, ring 2 170.
double RingRadius(int ring) { return LR_MAP_FIRST_RING + ring * LR_MAP_RING_STEP; }

// Uses the weaker margin when both are known, the one known margin alone, and unknown when neither
// is.
int WeakerVerdict(const ReportLongRangeNode& node)
{
  if (!node.haveForward && !node.haveReverse) return SIGNAL_VERDICT_UNKNOWN;
  int weaker = node.haveForward ? node.forwardMarginDb : node.reverseMarginDb;
  if (node.haveForward && node.haveReverse) weaker = std::min(node.forwardMarginDb, node.reverseMarginDb);
  return SignalVerdictForMargin(weaker);
}

std::string MarginText(bool have, int db) { return have ? std::to_string(db) + " dB" : std::string("none"); }

// Formats up to four doubles into out (callers pass 0 for unused ones); snprintf cuts any text
// longer than 159 characters.
void Append(std::string& out, const char* format, double a, double b, double c, double d)
{
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  out += text;
}

// The root element's viewBox of an SVG document and what is inside the root; false when
// there is none.
bool SplitSvg(const std::string& svg, double box[4], std::string& inner)
{
  const size_t root = svg.find("<svg");
  if (root == std::string::npos) return false;
  const size_t tagEnd = svg.find('>', root);
  const size_t close = svg.rfind("</svg>");
  if (tagEnd == std::string::npos || close == std::string::npos || close < tagEnd) return false;
  const std::string tag = svg.substr(root, tagEnd - root);
  const size_t view = tag.find("viewBox=\"");
  if (view == std::string::npos) return false;
  // 9 skips the characters of viewBox=" to reach the first number.
  const char* at = tag.c_str() + view + 9;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    box[i] = std::strtod(at, &end);
    if (end == at) return false;
    at = end;
    while (*at == ' ' || *at == ',') ++at;
  }
  inner = svg.substr(tagEnd + 1, close - tagEnd - 1);
  return true;
}

}  // namespace

int LongRangeMap_RingCapacity(int ring)
{
  // floor of the ring's circumference over the spacing, at least 1: ring 0 gives floor(565.5 / 38)
  // = 14, ring 1 floor(816.8 / 38) = 21, ring 2 28.
  return std::max(1, static_cast<int>(std::floor(2 * PI * RingRadius(ring) / LR_MAP_SPACING)));
}

LongRangeStar LongRangeMap_Layout(const ReportNetwork& network)
{
  LongRangeStar star;
  const int count = static_cast<int>(network.longRange.size());
  if (count == 0) return star;
  int rings = 0;
  // Adds rings until their capacities cover count; 20 nodes need ring 0 (14) and ring 1 (21), so
  // rings is 2.
  for (int placed = 0; placed < count; ++rings) placed += LongRangeMap_RingCapacity(rings);
  star.rings = rings;
  // For 2 rings: 130 + 16 + 24 = 170, so the box is 340 square with the controller at (170, 170).
  const double outer = RingRadius(rings - 1) + LR_MAP_NODE_RADIUS + LR_MAP_BORDER;
  star.width = star.height = 2 * outer;
  star.centreX = star.centreY = outer;
  star.nodes.reserve(count);
  int index = 0;
  for (int ring = 0; ring < rings; ++ring) {
    // A partly filled outer ring spreads its nodes evenly; odd rings start half a step on.
    const int onRing = std::min(LongRangeMap_RingCapacity(ring), count - index);
    const double step = 2 * PI / onRing;
    // -PI/2 is straight up because y grows downwards.
    const double start = -PI / 2 + (ring % 2 == 1 ? step / 2 : 0);
    for (int k = 0; k < onRing; ++k, ++index) {
      const ReportLongRangeNode& node = network.longRange[index];
      LongRangeStarNode placed;
      placed.nodeId = node.nodeId;
      placed.ring = ring;
      placed.x = star.centreX + RingRadius(ring) * std::cos(start + k * step);
      placed.y = star.centreY + RingRadius(ring) * std::sin(start + k * step);
      placed.verdict = WeakerVerdict(node);
      placed.failed = node.category == HEALTH_CATEGORY_FAILED;
      star.nodes.push_back(placed);
    }
  }
  return star;
}

const char* LongRangeMap_SpokeColor(const LongRangeStarNode& node)
{
  return node.failed ? "#757575" : MapSignalColor(node.verdict);
}

std::string LongRangeMap_NodeTooltip(const ReportLongRangeNode& node)
{
  std::string text = "LR node " + FormatNodeId(node.nodeId) + ": NH " + std::to_string(node.nh) + " " +
                     node.category + ", " + std::to_string(node.per) + " of " + std::to_string(node.tries) +
                     " frames lost\nforward margin " + MarginText(node.haveForward, node.forwardMarginDb) +
                     ", reverse " + MarginText(node.haveReverse, node.reverseMarginDb);
  if (!node.explanation.empty()) text += "\n" + node.explanation;
  return text;
}

std::string LongRangeMap_Svg(const ReportNetwork& network)
{
  const LongRangeStar star = LongRangeMap_Layout(network);
  if (star.nodes.empty()) return "";
  std::string svg;
  svg.reserve(700 * star.nodes.size() + 2048);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  Append(svg,
         "<svg width=\"%.0fpt\" height=\"%.0fpt\" viewBox=\"0 0 %.2f %.2f\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n",
         star.width, star.height, star.width, star.height);
  svg +=
      "<g id=\"lr_star\" class=\"graph\" font-family=\"Helvetica,sans-Serif\" text-anchor=\"middle\">\n"
      "<title>Long Range star</title>\n";
  Append(svg, "<rect fill=\"white\" stroke=\"none\" x=\"0\" y=\"0\" width=\"%.2f\" height=\"%.2f\"/>\n", star.width,
         star.height, 0, 0);
  // The caption sits at x 12 (half the border) and y 14, in the top-left corner.
  Append(svg, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\" text-anchor=\"start\">", LR_MAP_BORDER / 2, 14, 0, 0);
  svg += "Long Range: " + std::to_string(star.nodes.size()) + (star.nodes.size() == 1 ? " node" : " nodes");
  svg += "</text>\n<g class=\"rings\" fill=\"none\" stroke=\"#eeeeee\">\n";
  for (int ring = 0; ring < star.rings; ++ring)
    Append(svg, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", star.centreX, star.centreY, RingRadius(ring), 0);
  svg += "</g>\n";
  // Spokes first, so that the nodes lie on top of them.
  for (size_t i = 0; i < star.nodes.size(); ++i) {
    const LongRangeStarNode& at = star.nodes[i];
    const ReportLongRangeNode& node = network.longRange[i];
    const std::string id = FormatNodeId(node.nodeId);
    const double dx = at.x - star.centreX, dy = at.y - star.centreY;
    // length is at least the first ring's radius, so the divisions below cannot divide by zero.
    const double length = std::sqrt(dx * dx + dy * dy);
    svg += "<g id=\"spoke_" + id + "\" class=\"edge spoke " +
           (at.failed ? std::string("failed") : std::string("signal-") + SignalVerdictText(at.verdict)) +
           "\"><title>LR node " + id + ": forward margin " + MarginText(node.haveForward, node.forwardMarginDb) +
           ", reverse " + MarginText(node.haveReverse, node.reverseMarginDb) + "</title>";
    // The spoke runs from the edge of the controller's circle to the edge of the node's circle,
    // each end pulled in along the same direction by that circle's radius.
    Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" ",
           star.centreX + dx / length * LR_MAP_CONTROLLER_RADIUS,
           star.centreY + dy / length * LR_MAP_CONTROLLER_RADIUS, at.x - dx / length * LR_MAP_NODE_RADIUS,
           at.y - dy / length * LR_MAP_NODE_RADIUS);
    svg += std::string("stroke=\"") + LongRangeMap_SpokeColor(at) + "\" stroke-width=\"1.6\"" +
           (at.failed ? " stroke-dasharray=\"4,3\"" : "") + "/></g>\n";
  }
  const std::string controller = NodeIdText(network.controllerNodeId);
  svg += "<g id=\"lr_controller\" class=\"node role_controller\"><title>Controller " + controller + "</title>";
  Append(svg, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"white\" stroke=\"black\"/>", star.centreX,
         star.centreY, LR_MAP_CONTROLLER_RADIUS, 0);
  Append(svg, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"none\" stroke=\"black\"/>", star.centreX,
         star.centreY, LR_MAP_CONTROLLER_RADIUS - 4, 0);
  Append(svg, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"10\">", star.centreX, star.centreY + 3.5, 0, 0);
  svg += controller + "</text></g>\n";
  for (size_t i = 0; i < star.nodes.size(); ++i) {
    const LongRangeStarNode& at = star.nodes[i];
    const ReportLongRangeNode& node = network.longRange[i];
    const std::string id = FormatNodeId(node.nodeId);
    // An empty category is shown as the class "untested", while MapCategoryColor still gets the
    // empty category.
    const std::string category = node.category.empty() ? std::string("untested") : node.category;
    // The group id uses the formatted ID, while the link uses the plain decimal ID to reach the
    // report's table row.
    svg += "<g id=\"lr_" + id + "\" class=\"node lr cat_" + HtmlEscape(category) + "\"><title>" +
           HtmlEscape(LongRangeMap_NodeTooltip(node)) + "</title><a href=\"#lr-" + std::to_string(node.nodeId) +
           "\">";
    Append(svg, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"", at.x, at.y, LR_MAP_NODE_RADIUS, 0);
    svg += std::string(MapCategoryColor(node.category)) + "\" stroke=\"black\"" +
           (at.failed ? " stroke-dasharray=\"3,2\"" : "") + "/>";
    Append(svg, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"8\">", at.x, at.y - 1, 0, 0);
    svg += id + "</text>";
    // NH goes through Append as a double because Append formats only doubles.
    Append(svg, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"7\">NH %.0f</text></a></g>\n", at.x, at.y + 8,
           static_cast<double>(node.nh), 0);
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

std::string NetworkMap_Combine(const std::string& classicSvg, const std::string& starSvg)
{
  double a[4], b[4];
  std::string left, right;
  // When the classic document has no usable viewBox the star is returned unchanged, and the other
  // way round; when neither has one, starSvg is returned.
  if (!SplitSvg(classicSvg, a, left)) return starSvg;
  if (!SplitSvg(starSvg, b, right)) return classicSvg;
  constexpr double gap = 36;
  // Classic viewBox 0 0 500 300 beside a 340-square star gives 500 + 36 + 340 = 876 by 340, with
  // the tops aligned.
  const double width = a[2] + gap + b[2], height = std::max(a[3], b[3]);
  std::string svg;
  svg.reserve(classicSvg.size() + starSvg.size() + 512);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  Append(svg,
         "<svg width=\"%.0fpt\" height=\"%.0fpt\" viewBox=\"0 0 %.2f %.2f\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n",
         width, height, width, height);
  // Subtracting the viewBox origin moves each part's top-left corner to its place in the new box,
  // since the parts' root elements and their sizes are dropped.
  Append(svg, "<g id=\"classic_map\" transform=\"translate(%.2f %.2f)\">", 0.0 - a[0] + 0.0, 0.0 - a[1] + 0.0, 0, 0);
  svg += left + "</g>\n";
  Append(svg, "<g id=\"long_range_map\" transform=\"translate(%.2f %.2f)\">", a[2] + gap - b[0], 0.0 - b[1] + 0.0, 0,
         0);
  svg += right + "</g>\n</svg>\n";
  return svg;
}
