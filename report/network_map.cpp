/*
 * Builds a Graphviz graph of a ReportNetwork, lays it out with neato, reroutes every edge through
 * MapRouting_Route and redraws the result with nop2 before rendering it as SVG or JSON, or hands
 * the positions back as a MapLayout. The graph holds one node per report node, plus neighbour,
 * route-hop, power-level check and margin edges. All Graphviz work shares one context and runs
 * under graphvizLock. A Graph object owns the agraph and frees its layout and the graph itself
 * when it goes out of scope. BuildGraph must run before RoutePaths, because the coordinates, sizes
 * and shape info it reads only exist after gvLayout. The SVG pass then swaps each node's tooltip
 * token for its escaped tooltip text.
 */
#include "report/network_map.h"

#include <graphviz/gvc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "health/powerlevel.h"
#include "health/rating.h"
#include "health/report.h"
#include "report/map_routing.h"
#include "report/report_file.h"

namespace {

// Held by RenderRouted and NetworkMap_Layout for the whole build, layout, render and free, so only
// one thread uses the shared context at a time.
std::mutex graphvizLock;

GVC_t* Graphviz()
{
  // A function-local static, so it is created once on the first call and reused by every layout,
  // render and layout free; nothing here closes it.
  static GVC_t* context = gvContext();
  return context;
}

// Text for an SVG attribute value.
std::string XmlEscape(const std::string& text)
{
  // Escapes the XML special characters and turns a newline into a character reference, so a
  // multi-line tooltip fits in one attribute: "a<b" followed by a newline becomes "a&lt;b&#10;".
  // The output never holds a raw double quote, which the token swap in NetworkMap_Svg depends on.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

// Node tooltips hold names from the network. Graphviz reads escapes in them
// ("\\N", "&amp;"), so the graph carries a token and the rendered SVG gets the
// escaped text in its place.
std::string TooltipToken(uint8_t nodeId) { return "kttooltip" + NodeIdText(nodeId); }

void Set(void* object, const char* name, const std::string& value)
{
  // If the attribute is not yet declared for this kind of object, agsafeset declares it with an
  // empty default, then sets the value. The const_casts exist only because the C API takes char*.
  agsafeset(object, const_cast<char*>(name), const_cast<char*>(value.c_str()), const_cast<char*>(""));
}

const char* RoleShape(MapNodeRole role)
{
  // A value outside the five roles falls through to "circle".
  switch (role) {
    case MAP_ROLE_CONTROLLER: return "doublecircle";
    case MAP_ROLE_REPEATER: return "circle";
    case MAP_ROLE_LISTENING: return "box";
    case MAP_ROLE_FLIRS: return "diamond";
    case MAP_ROLE_BATTERY: return "invtriangle";
  }
  return "circle";
}

std::string CategoryClass(const std::string& category)
{
  // Keeps the class token from ever being a bare "cat_": an empty category becomes "cat_untested".
  return category.empty() ? std::string("untested") : category;
}

std::string NodeLabel(const ReportNode& node)
{
  // Untested nodes show only their id. The "\\n" sequences are a literal backslash-n, which
  // Graphviz reads as a line break. The hop count is the repeater count plus one: a direct route
  // (0 repeaters) reads "1 hop", and two repeaters read "3 hops".
  std::string label = NodeIdText(node.nodeId);
  if (node.tested) {
    char nh[16];
    std::snprintf(nh, sizeof nh, "\\nNH %d", node.nh);
    label += nh;
    if (node.hasRoute) {
      const int hops = LastWorkingRouteHops(node.route);
      char route[32];
      std::snprintf(route, sizeof route, "\\n%d hop%s %s", hops + 1, hops == 0 ? "" : "s",
                    LastWorkingRouteSpeedText(node.route.speed));
      label += route;
    } else if (node.unreachable) {
      label += "\\nunreachable";
    }
  }
  return label;
}

// Owns the agraph. nodes maps each report id to its Graphviz node so edges can be looked up by id.
// Because the map is ordered, every later pass visits nodes in ascending id order. The destructor
// frees the layout before closing the graph.
struct Graph {
  Agraph_t* graph = nullptr;
  std::map<uint8_t, Agnode_t*> nodes;
  ~Graph()
  {
    if (graph != nullptr) {
      gvFreeLayout(Graphviz(), graph);
      agclose(graph);
    }
  }
};

void AddNodes(Graph& g, const ReportNetwork& network)
{
  for (const ReportNode& node : network.nodes) {
    // agnode with create set returns the existing node for a name it already has, so two report
    // nodes with one id share one Graphviz node, and the later one's attributes overwrite the
    // earlier one's.
    const std::string name = "n" + NodeIdText(node.nodeId);
    Agnode_t* n = agnode(g.graph, const_cast<char*>(name.c_str()), 1);
    g.nodes[node.nodeId] = n;
    Set(n, "id", "node_" + NodeIdText(node.nodeId));
    // Becomes the SVG class list, for example "role_repeater cat_untested unreachable". Any role
    // other than the first four, battery included, gets "role_battery".
    std::string cls = "role_" +
                      std::string(node.role == MAP_ROLE_CONTROLLER  ? "controller"
                                  : node.role == MAP_ROLE_REPEATER  ? "repeater"
                                  : node.role == MAP_ROLE_LISTENING ? "listening"
                                  : node.role == MAP_ROLE_FLIRS     ? "flirs"
                                                                    : "battery") +
                      " cat_" + CategoryClass(node.category);
    if (node.unreachable) cls += " unreachable";
    Set(n, "class", cls);
    Set(n, "shape", RoleShape(node.role));
    Set(n, "label", NodeLabel(node));
    Set(n, "tooltip", TooltipToken(node.nodeId));
    Set(n, "URL", "#node-" + NodeIdText(node.nodeId));
    Set(n, "fillcolor", MapCategoryColor(node.category));
    if (node.unreachable) {
      Set(n, "color", "#b71c1c");
      Set(n, "penwidth", "3");
      Set(n, "style", "filled,dashed");
    }
    // The "!" suffix together with pin=true keeps the controller fixed at the origin while neato
    // places the other nodes around it.
    if (node.role == MAP_ROLE_CONTROLLER) {
      Set(n, "pos", "0,0!");
      Set(n, "pin", "true");
    }
  }
}

Agedge_t* AddEdge(Graph& g, uint8_t from, uint8_t to, const std::string& key)
{
  // Returns nullptr when either end is not a node of the graph, for example a neighbour id missing
  // from network.nodes; every caller then skips that edge. The key keeps parallel edges between
  // one pair (neighbour, route, check, margin) distinct.
  auto a = g.nodes.find(from);
  auto b = g.nodes.find(to);
  if (a == g.nodes.end() || b == g.nodes.end()) return nullptr;
  return agedge(g.graph, a->second, b->second, const_cast<char*>(key.c_str()), 1);
}

void AddNeighborEdges(Graph& g, const ReportNetwork& network)
{
  // Pairs are stored as (min, max), so a link that both ends list (3 lists 5 and 5 lists 3) gives
  // one undirected edge. Self-references are dropped.
  std::set<std::pair<uint8_t, uint8_t>> pairs;
  for (const ReportNode& node : network.nodes)
    for (uint8_t other : node.neighbors)
      if (other != node.nodeId) pairs.insert({std::min(node.nodeId, other), std::max(node.nodeId, other)});
  for (const auto& [a, b] : pairs) {
    const std::string id = "nb_" + NodeIdText(a) + "_" + NodeIdText(b);
    Agedge_t* e = AddEdge(g, a, b, id);
    if (e == nullptr) continue;
    Set(e, "id", id);
    Set(e, "class", "neighbor");
    Set(e, "dir", "none");
    Set(e, "style", "dashed");
    Set(e, "color", "#9e9e9e");
    Set(e, "penwidth", "0.6");
    Set(e, "weight", "1");
    Set(e, "tooltip", "neighbours " + NodeIdText(a) + " and " + NodeIdText(b));
  }
}

void AddRouteEdges(Graph& g, const ReportNetwork& network)
{
  // One edge per distinct directed hop. Its tooltip lists every node whose route uses the hop,
  // followed by the signal text when a margin is known.
  for (const MapHop& hop : NetworkMap_RouteHops(network)) {
    const std::string id = "route_" + NodeIdText(hop.from) + "_" + NodeIdText(hop.to);
    Agedge_t* e = AddEdge(g, hop.from, hop.to, id);
    if (e == nullptr) continue;
    std::string of;
    for (uint8_t n : hop.routesOf) of += (of.empty() ? "" : ", ") + NodeIdText(n);
    const std::string signal = MapHopSignalText(hop);
    Set(e, "id", id);
    // "route" alone when the verdict is unknown; otherwise "route signal-" plus the verdict text,
    // so the SVG can style edges by signal.
    Set(e, "class",
        hop.verdict == SIGNAL_VERDICT_UNKNOWN ? std::string("route")
                                              : std::string("route signal-") + SignalVerdictText(hop.verdict));
    Set(e, "penwidth", "2.5");
    Set(e, "color", MapSignalColor(hop.verdict));
    // Route hops carry the largest weight of any edge kind here: 3, against 1 for neighbour links
    // and 0 for checks and margins.
    Set(e, "weight", "3");
    Set(e, "len", "1.2");
    Set(e, "tooltip", "last working route of node " + of + (signal.empty() ? "" : "; " + signal));
  }
}

void AddLinkCheckEdges(Graph& g, const ReportNetwork& network)
{
  std::set<std::string> seen;
  for (const ReportNode& node : network.nodes) {
    for (const PowerLevelTestResult& check : node.linkChecks) {
      // A check passes only with success status and every frame acknowledged: 10/10 passes, while
      // 9/10 fails even when the status is success.
      const bool pass =
          check.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES && check.acknowledged == check.frames;
      const std::string id = "check_" + NodeIdText(check.source) + "_" + NodeIdText(check.destination);
      // seen is keyed on the directed pair, so a source-to-destination check reported by several
      // nodes is drawn once, from its first occurrence. The reverse direction is a separate edge.
      if (!seen.insert(id).second) continue;
      Agedge_t* e = AddEdge(g, check.source, check.destination, id);
      if (e == nullptr) continue;
      char label[32];
      // For example "7/10". The same text is used as the edge label and inside the tooltip.
      std::snprintf(label, sizeof label, "%d/%d", check.acknowledged, check.frames);
      Set(e, "id", id);
      Set(e, "class", pass ? "linkcheck pass" : "linkcheck fail");
      Set(e, "label", label);
      Set(e, "fontsize", "9");
      Set(e, "fontcolor", pass ? "#1b5e20" : "#b71c1c");
      Set(e, "color", pass ? "#2e7d32" : "#c62828");
      Set(e, "style", pass ? "solid" : "bold");
      Set(e, "arrowhead", "dot");
      Set(e, "weight", "0");
      Set(e, "tooltip",
          "power-level check " + NodeIdText(check.source) + "-" + NodeIdText(check.destination) + ": " + label +
              " acknowledged, " + PowerLevelStatusText(check.status));
    }
  }
}

void AddMarginEdges(Graph& g, const ReportNetwork& network)
{
  // Margins are drawn as given, with no de-duplication. Weak ones get the red label and line
  // colours.
  for (const MapLinkMargin& margin : network.margins) {
    const std::string id = "margin_" + NodeIdText(margin.from) + "_" + NodeIdText(margin.to);
    Agedge_t* e = AddEdge(g, margin.from, margin.to, id);
    if (e == nullptr) continue;
    Set(e, "id", id);
    Set(e, "class", margin.weak ? "margin weak" : "margin");
    Set(e, "label", margin.label);
    Set(e, "fontsize", "9");
    Set(e, "fontcolor", margin.weak ? "#b71c1c" : "#0d47a1");
    Set(e, "color", margin.weak ? "#c62828" : "#1565c0");
    Set(e, "penwidth", "1.4");
    Set(e, "weight", "0");
    Set(e, "tooltip", margin.tooltip);
  }
}

// Builds the graph and lays it out; false with error set when Graphviz failed.
bool BuildGraph(Graph& g, const ReportNetwork& network, std::string& error)
{
  // The graph is directed so that route and check edges keep their direction; neighbour edges
  // switch their arrows off with dir=none.
  g.graph = agopen(const_cast<char*>("network"), Agdirected, nullptr);
  if (g.graph == nullptr) {
    error = "Graphviz could not create the graph";
    return false;
  }
  Set(g.graph, "overlap", "false");
  // Straight lines: parallel edges (neighbour, route, link check of one pair) are fanned out;
  // curved routing of such edges overruns a buffer in some Graphviz releases.
  Set(g.graph, "splines", "line");
  // Edges are drawn first so that nodes cover them in the output.
  Set(g.graph, "outputorder", "edgesfirst");
  Set(g.graph, "mode", "major");
  Set(g.graph, "start", "1");  // the same map for the same network
  Set(g.graph, "fontname", "Helvetica");
  // Graph-wide defaults for every node and edge. Defaulting style to "filled" makes fillcolor
  // show; unreachable nodes override it with "filled,dashed".
  agattr(g.graph, AGNODE, const_cast<char*>("style"), const_cast<char*>("filled"));
  agattr(g.graph, AGNODE, const_cast<char*>("fontname"), const_cast<char*>("Helvetica"));
  agattr(g.graph, AGNODE, const_cast<char*>("fontsize"), const_cast<char*>("10"));
  agattr(g.graph, AGNODE, const_cast<char*>("margin"), const_cast<char*>("0.02"));
  agattr(g.graph, AGEDGE, const_cast<char*>("fontname"), const_cast<char*>("Helvetica"));
  agattr(g.graph, AGEDGE, const_cast<char*>("arrowsize"), const_cast<char*>("0.6"));
  bool anyTested = false;
  for (const ReportNode& node : network.nodes) anyTested = anyTested || node.tested;
  std::string note;
  // The note collects up to two sentences, joined by a Graphviz line break, and is shown as a
  // label at the bottom. A network with no neighbour data and no tests gets both lines.
  if (!network.neighborDataKnown)
    note =
        "No neighbour links: the controller's routing table lists no neighbours for these nodes "
        "(a rediscovery refreshes them).";
  if (!anyTested && network.margins.empty())
    note += std::string(note.empty() ? "" : "\\n") + "No health test results yet: no routes or link checks.";
  if (!note.empty()) {
    Set(g.graph, "label", note);
    Set(g.graph, "labelloc", "b");
    Set(g.graph, "fontsize", "11");
  }
  // Nodes must come first, because AddEdge looks both ends up in g.nodes. All edges are added
  // before gvLayout so that neato takes them into account.
  AddNodes(g, network);
  AddNeighborEdges(g, network);
  AddRouteEdges(g, network);
  AddLinkCheckEdges(g, network);
  AddMarginEdges(g, network);
  if (gvLayout(Graphviz(), g.graph, "neato") != 0) {
    error = "Graphviz could not lay out the map";
    return false;
  }
  return true;
}

// Parallel vectors: paths[i] belongs to edges[i].
struct RoutedEdges {
  std::vector<Agedge_t*> edges;
  std::vector<MapEdgePath> paths;  // one per edge, Graphviz's points
};

// Routes every edge of the laid-out graph around the nodes it does not join and places the
// edge labels where no node covers them.
RoutedEdges RoutePaths(Graph& g)
{
  // index gives each Graphviz node its position in shapes, which is the same ascending-id order as
  // g.nodes.
  std::map<Agnode_t*, int> index;
  std::vector<MapShape> shapes;
  for (const auto& [id, n] : g.nodes) {
    MapShape shape;
    shape.centre = {ND_coord(n).x, ND_coord(n).y};
    // ND_width and ND_height are in inches; multiplying by 72 gives points, the unit of ND_coord.
    shape.width = ND_width(n) * 72.0;
    shape.height = ND_height(n) * 72.0;
    const auto* polygon = static_cast<const polygon_t*>(ND_shape_info(n));
    // A node without polygon info, or with fewer than three sides, keeps only its centre and box
    // size.
    if (polygon != nullptr && polygon->sides >= 3 && polygon->vertices != nullptr) {
      // Vertices are stored ring by ring, sides entries per periphery, and the outermost ring
      // starts at (peripheries-1)*sides. With 4 sides and 2 peripheries that is entries 4 to 7. A
      // count of zero peripheries is clamped to ring 0.
      const int first = std::max(polygon->peripheries - 1, 0) * polygon->sides;  // the outer outline
      for (int k = 0; k < polygon->sides; ++k)
        shape.polygon.push_back({polygon->vertices[first + k].x, polygon->vertices[first + k].y});
    }
    index[n] = static_cast<int>(shapes.size());
    shapes.push_back(shape);
  }
  RoutedEdges routed;
  std::vector<Agedge_t*>& edges = routed.edges;
  std::vector<MapEdgeIn> in;
  for (const auto& [id, n] : g.nodes) {
    // Each edge has exactly one tail, so walking every node's out-edges visits each edge once.
    // Self-loops are skipped and get no routed path.
    for (Agedge_t* e = agfstout(g.graph, n); e != nullptr; e = agnxtout(g.graph, e)) {
      if (aghead(e) == agtail(e)) continue;
      MapEdgeIn edge;
      edge.tail = index[agtail(e)];
      edge.head = index[aghead(e)];
      const char* dir = agget(e, const_cast<char*>("dir"));
      const char* arrowhead = agget(e, const_cast<char*>("arrowhead"));
      // Reserves room at the head for the arrow: 10 points times arrowsize 0.6 gives 6 points, or
      // 4.8 points for the "dot" head of link checks. Edges with dir=none keep the MapEdgeIn
      // default.
      if (dir == nullptr || std::strcmp(dir, "none") != 0)  // arrow length: 10 points times arrowsize 0.6
        edge.headArrow = (arrowhead != nullptr && std::strcmp(arrowhead, "dot") == 0 ? 0.8 : 1.0) * 10 * 0.6;
      // Label sizes in points, so the routing can place each label clear of every node. Edges
      // without a label keep the defaults.
      if (ED_label(e) != nullptr) {
        edge.labelWidth = ED_label(e)->dimen.x;
        edge.labelHeight = ED_label(e)->dimen.y;
      }
      edges.push_back(e);
      in.push_back(edge);
    }
  }
  // MapRouting_Route returns one path per input edge, in input order, which keeps paths aligned
  // with edges.
  routed.paths = MapRouting_Route(shapes, in);
  return routed;
}

// Routes the edges (RoutePaths), then lays the graph out again with those paths and places
// ("nop2": the positions and paths as given, in points).
bool RouteEdges(Graph& g, std::string& error)
{
  // Node positions are written back as pos strings so that nop2 draws them exactly where neato put
  // them.
  const RoutedEdges routed = RoutePaths(g);
  const std::vector<Agedge_t*>& edges = routed.edges;
  const std::vector<MapEdgePath>& paths = routed.paths;
  char text[64];
  for (const auto& [id, n] : g.nodes) {
    std::snprintf(text, sizeof text, "%.2f,%.2f", ND_coord(n).x, ND_coord(n).y);
    Set(n, "pos", text);
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    const MapEdgePath& path = paths[i];
    // A path with fewer than two points gets no pos from this pass.
    if (path.points.size() < 2) continue;
    std::string pos;
    // In Graphviz's pos syntax, "e,x,y" names the point where the arrowhead ends.
    if (path.hasTip) {
      std::snprintf(text, sizeof text, "e,%.2f,%.2f ", path.tip.x, path.tip.y);
      pos = text;
    }
    // Each straight piece as a cubic Bezier segment.
    std::snprintf(text, sizeof text, "%.2f,%.2f", path.points[0].x, path.points[0].y);
    pos += text;
    for (size_t k = 1; k < path.points.size(); ++k) {
      const MapPoint a = path.points[k - 1], b = path.points[k];
      // Control points at one third and two thirds of the way along a-b keep the Bezier segment
      // straight. For a=(0,0) and b=(30,60) this writes " 10.00,20.00 20.00,40.00 30.00,60.00".
      std::snprintf(text, sizeof text, " %.2f,%.2f %.2f,%.2f %.2f,%.2f", a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3,
                    a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3, b.x, b.y);
      pos += text;
    }
    Set(edges[i], "pos", pos);
    if (path.hasLabel) {
      std::snprintf(text, sizeof text, "%.2f,%.2f", path.label.x, path.label.y);
      Set(edges[i], "lp", text);
    }
  }
  // The neato layout is freed before the second layout. Setting overlap to true stops nop2 from
  // moving nodes to remove overlaps.
  gvFreeLayout(Graphviz(), g.graph);
  Set(g.graph, "overlap", "true");  // the places are final
  if (gvLayout(Graphviz(), g.graph, "nop2") != 0) {
    error = "Graphviz could not draw the routed map";
    return false;
  }
  return true;
}

// The map laid out with its edges routed and rendered in a Graphviz output format.
std::string RenderRouted(const ReportNetwork& network, const char* format, std::string* error)
{
  std::string failure;
  // g is declared after the lock, so it is destroyed, freeing its layout and graph, before the
  // lock is released.
  std::lock_guard<std::mutex> lock(graphvizLock);
  Graph g;
  if (!BuildGraph(g, network, failure) || !RouteEdges(g, failure)) {
    if (error != nullptr) *error = failure;
    return "";
  }
  char* data = nullptr;
  unsigned int length = 0;
  // A non-zero status or a null buffer both count as failure and give "".
  if (gvRenderData(Graphviz(), g.graph, format, &data, &length) != 0 || data == nullptr) {
    if (error != nullptr) *error = "Graphviz could not render the map";
    return "";
  }
  // Copies exactly length bytes, then returns Graphviz's buffer to it.
  std::string out(data, length);
  gvFreeRenderData(data);
  return out;
}

}  // namespace

// Plain text with real newlines; NetworkMap_Svg escapes it later. An untested controller shows
// only the first line, while any other untested node adds "not tested".
std::string NetworkMap_NodeTooltip(const ReportNode& node)
{
  std::string text = "Node " + NodeIdText(node.nodeId) + " " + node.name + " (" + MapNodeRoleText(node.role) + ")";
  if (node.tested) {
    char line[160];
    std::snprintf(line, sizeof line, "\nNH %02d %s, %d of %d frames lost, %d route changes", node.nh,
                  node.category.c_str(), node.per, node.tries, node.rc);
    text += line;
    if (node.hasRoute) {
      const int hops = LastWorkingRouteHops(node.route);
      // This counts repeaters, whereas the node label counts hops as repeaters plus one.
      std::snprintf(line, sizeof line, "\nroute: %d repeater%s at %s", hops, hops == 1 ? "" : "s",
                    LastWorkingRouteSpeedText(node.route.speed));
      text += line;
    }
    if (!node.explanation.summary.empty()) text += "\n" + node.explanation.summary;
  } else if (node.role != MAP_ROLE_CONTROLLER) {
    text += "\nnot tested";
  }
  return text;
}

const char* MapCategoryColor(const std::string& category)
{
  // Any other category, empty included, is drawn white.
  if (category == HEALTH_CATEGORY_GREEN) return "#66bb6a";
  if (category == HEALTH_CATEGORY_YELLOW) return "#ffd54f";
  if (category == HEALTH_CATEGORY_RED) return "#ef5350";
  if (category == HEALTH_CATEGORY_FAILED) return "#757575";
  return "#ffffff";
}

const char* MapSignalColor(int verdict)
{
  switch (verdict) {
    case SIGNAL_VERDICT_GOOD: return "#00897b";
    case SIGNAL_VERDICT_MARGINAL: return "#f57f17";
    case SIGNAL_VERDICT_WEAK: return "#ad1457";
    // SIGNAL_VERDICT_UNKNOWN and any unlisted value get the plain route colour.
    default: return "#1a237e";
  }
}

std::string MapHopSignalText(const MapHop& hop)
{
  if (hop.verdict == SIGNAL_VERDICT_UNKNOWN) return "";
  return std::string("signal ") + SignalVerdictText(hop.verdict) + ", " + std::to_string(hop.marginDb) + " dB margin";
}

std::vector<uint8_t> NetworkMap_RouteChain(const ReportNetwork& network, const ReportNode& node)
{
  std::vector<uint8_t> chain;
  // The chain runs controller, repeaters up to the first 0, then the node. With controller 1,
  // repeaters {4,7,0,0} and node 9 it is [1,4,7,9]. It is empty for the controller and for any
  // node without a route.
  if (!node.hasRoute || node.role == MAP_ROLE_CONTROLLER) return chain;
  chain.push_back(network.controllerNodeId);
  for (uint8_t repeater : node.route.repeaters) {
    if (repeater == 0) break;
    chain.push_back(repeater);
  }
  chain.push_back(node.nodeId);
  return chain;
}

std::vector<MapHop> NetworkMap_RouteHops(const ReportNetwork& network)
{
  // Keyed on the directed pair, so a hop shared by several routes merges: nodes 9 and 10 both
  // routed through 1 then 4 give one 1-to-4 hop with routesOf {9,10}. The output comes back sorted
  // by (from, to).
  std::map<std::pair<uint8_t, uint8_t>, MapHop> hops;
  for (const ReportNode& node : network.nodes) {
    const std::vector<uint8_t> chain = NetworkMap_RouteChain(network, node);
    for (size_t i = 1; i < chain.size(); ++i) {
      MapHop& hop = hops[{chain[i - 1], chain[i]}];
      hop.from = chain[i - 1];
      hop.to = chain[i];
      hop.routesOf.push_back(node.nodeId);
    }
  }
  for (const ReportNode& node : network.nodes) {
    // Only measured links that match an existing route hop in the same direction count. The lowest
    // margin wins along with its verdict: margins of 12 and 6 dB on one hop leave 6 dB.
    for (const SignalExplanation& link : node.explanation.signal) {
      auto found = hops.find({link.nearNode, link.farNode});
      if (found == hops.end() || !link.marginKnown) continue;
      MapHop& hop = found->second;
      if (hop.verdict == SIGNAL_VERDICT_UNKNOWN || link.marginDb < hop.marginDb) {
        hop.verdict = link.verdict;
        hop.marginDb = link.marginDb;
      }
    }
  }
  std::vector<MapHop> out;
  for (auto& [key, hop] : hops) out.push_back(std::move(hop));
  return out;
}

MapLayout NetworkMap_Layout(const ReportNetwork& network)
{
  MapLayout layout;
  // The Long Range star is filled in first, so it is present even when the Graphviz layout fails.
  layout.longRange = LongRangeMap_Layout(network);
  std::lock_guard<std::mutex> lock(graphvizLock);
  Graph g;
  // On failure the layout comes back with error set and no nodes or edges. On success it holds
  // neato positions plus routed paths, with no nop2 redraw.
  if (!BuildGraph(g, network, layout.error)) return layout;
  // Every point is shifted so that the bounding box's lower-left corner becomes the origin: with
  // LL at (-50,-20), a node at (10,30) becomes (60,50).
  const boxf box = GD_bb(g.graph);
  layout.width = box.UR.x - box.LL.x;
  layout.height = box.UR.y - box.LL.y;
  for (const auto& [id, n] : g.nodes) {
    MapLayoutNode node;
    node.nodeId = id;
    node.x = ND_coord(n).x - box.LL.x;
    node.y = ND_coord(n).y - box.LL.y;
    node.width = ND_width(n) * 72.0;
    node.height = ND_height(n) * 72.0;
    layout.nodes.push_back(node);
  }
  const RoutedEdges routed = RoutePaths(g);
  auto shift = [&box](MapPoint p) { return MapPoint{p.x - box.LL.x, p.y - box.LL.y}; };
  for (size_t i = 0; i < routed.edges.size(); ++i) {
    MapEdgePath path = routed.paths[i];
    if (path.points.size() < 2) continue;
    for (MapPoint& p : path.points) p = shift(p);
    path.tip = shift(path.tip);
    path.label = shift(path.label);
    // agnameof returns the key given to agedge, for example "route_" plus both ids, so layout keys
    // match the SVG element ids.
    layout.edges.push_back({agnameof(routed.edges[i]), std::move(path)});
  }
  return layout;
}

std::string NetworkMap_Svg(const ReportNetwork& network, std::string* error)
{
  std::string svg = RenderRouted(network, "svg", error);
  if (svg.empty()) return "";
  // Each node's tooltip in place of its token (quoted: the escaped tooltips hold no quote),
  // in one pass; of two nodes with one id, the first's.
  std::map<std::string, std::string, std::less<>> texts;
  for (const ReportNode& node : network.nodes) {
    const std::string token = "\"" + TooltipToken(node.nodeId) + "\"";
    if (texts.count(token) == 0) texts.emplace(token, "\"" + XmlEscape(NetworkMap_NodeTooltip(node)) + "\"");
  }
  const std::string_view mark = "\"kttooltip";
  std::string out;
  out.reserve(svg.size() + 256 * texts.size());
  size_t copied = 0;
  // copied marks how much of svg has already gone to out. Each quoted span starting with the mark
  // is looked up whole; a span that matches no token is left to be copied verbatim. Setting at to
  // close resumes the search after a replaced attribute.
  for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const size_t close = svg.find('"', at + 1);
    // With no closing quote the scan stops, and the remainder is appended unchanged below.
    if (close == std::string::npos) break;
    const auto text = texts.find(std::string_view(svg).substr(at, close + 1 - at));
    if (text == texts.end()) continue;
    out.append(svg, copied, at - copied);
    out += text->second;
    copied = close + 1;
    at = close;
  }
  out.append(svg, copied, std::string::npos);
  return out;
}

std::string NetworkMap_LayoutJson(const ReportNetwork& network, std::string* error)
{
  return RenderRouted(network, "json", error);
}

bool NetworkMap_WriteSvg(const ReportNetwork& network, const std::string& path, std::string& error)
{
  const std::string svg = NetworkMap_Svg(network, &error);
  if (svg.empty()) return false;
  // With Long Range nodes, the star's own SVG is combined with the map before writing.
  if (!network.longRange.empty())
    return Report_WriteFile(path, NetworkMap_Combine(svg, LongRangeMap_Svg(network)), error);
  return Report_WriteFile(path, svg, error);
}
