// The map and the HTML report of a large network: Graphviz layout + SVG, and the
// whole HTML page (with the map), timed and sized. The network is read from a
// simulator network file (default grid-232); each node gets results shaped like a
// full test's: neighbours from the file's links, the shortest route from the
// controller (at most four repeaters), link checks on it, six rated rounds. Long
// Range nodes of the file are rated from their margins and loss and drawn as the
// star (placed and written without Graphviz).
//
//   bench_report_map [--network FILE] [--repeat N] [--out DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "health/rating.h"
#include "report/html_report.h"
#include "report/long_range_map.h"
#include "report/network_map.h"
#include "report/network_view.h"
#include "sim/sim_network.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the wall time since the given point, in seconds, as a double.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds the report model from the simulator description. Links become symmetric neighbour lists,
// and a breadth-first search gives each node its parent on a fewest-hop route. Round results are
// then built from that route, so ratings and explanations come from HealthRoundRating and
// ExplainRating.
ReportNetwork FromSimNetwork(const SimNetwork& sim)
{
  ReportNetwork network;
  network.homeId = "C0FFEE01";
  network.controllerNodeId = sim.controller.nodeId;
  network.title = "Z-Wave Network Health_bench";
  // Each link is stored under both of its ends, so a node's list holds every neighbour whichever
  // end the file names first.
  std::map<uint8_t, std::vector<std::pair<uint8_t, double>>> links;
  for (const SimLink& link : sim.links) {
    links[link.a].push_back({link.b, link.marginDb});
    links[link.b].push_back({link.a, link.marginDb});
  }
  // Shortest routes from the controller over routing nodes.
  std::map<uint8_t, uint8_t> parent;
  std::queue<uint8_t> queue;
  queue.push(network.controllerNodeId);
  // Parent 0 marks the controller as the root; the route walk below stops at 0 or at the
  // controller.
  parent[network.controllerNodeId] = 0;
  while (!queue.empty()) {
    const uint8_t at = queue.front();
    queue.pop();
    for (const auto& [next, margin] : links[at]) {
      // The first parent recorded is kept, and breadth-first order makes that route one with the
      // fewest hops.
      if (parent.count(next)) continue;
      parent[next] = at;
      auto it = sim.nodes.find(next);
      // Every neighbour gets a parent, but only listening routing nodes are expanded. A battery or
      // non-routing node can therefore end a route but never relay for another.
      if (it != sim.nodes.end() && it->second.listening && it->second.routing) queue.push(next);
    }
  }
  for (const auto& [id, node] : sim.nodes) {
    if (!node.member) continue;
    ReportNode r;
    r.nodeId = id;
    r.name = node.name;
    // Roles are chosen in this order: controller, then listening nodes (repeater if routing), then
    // FLIRS, and otherwise battery.
    r.role = id == network.controllerNodeId ? MAP_ROLE_CONTROLLER
             : node.listening               ? (node.routing ? MAP_ROLE_REPEATER : MAP_ROLE_LISTENING)
             : node.flirs                   ? MAP_ROLE_FLIRS
                                            : MAP_ROLE_BATTERY;
    r.neighborsKnown = true;
    for (const auto& [other, margin] : links[id]) r.neighbors.push_back(other);
    std::sort(r.neighbors.begin(), r.neighbors.end());
    // Controller and battery nodes get only their neighbours, with no test results.
    if (r.role != MAP_ROLE_CONTROLLER && r.role != MAP_ROLE_BATTERY) {
      std::vector<uint8_t> repeaters;
      // Walks parents back toward the controller, inserting each at the front so the repeaters run
      // from the controller side. E.g. parents 9→4→1 with controller 1 give repeaters {4} for node
      // 9. A node with no parent gets an empty list.
      for (uint8_t at = parent.count(id) ? parent[id] : 0; at != 0 && at != network.controllerNodeId; at = parent[at])
        repeaters.insert(repeaters.begin(), at);
      NodeHealthRecord record{};
      record.nodeId = id;
      // A node counts as reached only if it has a route that fits the repeater slots. Otherwise
      // every frame of every round counts as lost.
      const bool reached = parent.count(id) && repeaters.size() <= HEALTH_LWR_REPEATERS;
      for (int round = 0; round < HEALTH_ROUNDS_PER_TEST; ++round) {
        RoundResult& kept = record.roundResults[round];
        kept.measured = 1;
        kept.tries = HEALTH_FRAMES_PER_ROUND;
        // Node ids divisible by 7 lose 2 frames per round, and those divisible by 5 get rc 1, so
        // ratings vary across the map. E.g. node 35, if reached, has per 2 and rc 1.
        kept.per = reached ? (id % 7 == 0 ? 2 : 0) : HEALTH_FRAMES_PER_ROUND;
        kept.rc = id % 5 == 0 ? 1 : 0;
        kept.neighborCount = static_cast<int32_t>(r.neighbors.size());
        for (size_t i = 0; i < repeaters.size() && i < HEALTH_LWR_REPEATERS; ++i)
          kept.route.repeaters[i] = repeaters[i];
        kept.route.speed = 3;
        kept.nhBeforePowerTest = HealthRoundRating(kept.per, kept.rc, kept.tries, kept.neighborCount);
        kept.nh = kept.nhBeforePowerTest;
        kept.powerCheck = kept.nh >= 8 ? HEALTH_POWER_CHECK_PASSED : HEALTH_POWER_CHECK_NOT_NEEDED;
      }
      r.explanation = ExplainRating(record);
      r.tested = true;
      r.nh = r.explanation.nh;
      r.nhBeforePowerTest = r.nh;
      r.category = HealthCategory(r.nh);
      r.tries = HEALTH_FRAMES_PER_ROUND;
      // Every round is filled identically, so round 5's per, rc and route stand for the whole
      // node.
      r.per = record.roundResults[5].per;
      r.rc = record.roundResults[5].rc;
      r.unreachable = !reached;
      r.hasRoute = reached;
      r.route = record.roundResults[5].route;
      // Average latency grows 10 ms per repeater, so two repeaters give 40 ms.
      r.averageLatencyMs = 20 + 10.0 * repeaters.size();
      r.minLatencyMs = 10;
      r.maxLatencyMs = 40;
      // Only reached nodes rated 8 or better get link checks, one per hop of the chain controller
      // → repeaters → node. E.g. one repeater gives two checks.
      if (reached && r.nh >= 8) {
        std::vector<uint8_t> chain = {network.controllerNodeId};
        chain.insert(chain.end(), repeaters.begin(), repeaters.end());
        chain.push_back(id);
        for (size_t i = 1; i < chain.size(); ++i)
          r.linkChecks.push_back({17, chain[i - 1], chain[i], HEALTH_LINK_TEST_POWER_LEVEL, 10, 10});
      }
    }
    // neighborDataKnown ends true if any node has at least one neighbour.
    if (!r.neighbors.empty()) network.neighborDataKnown = true;
    network.nodes.push_back(std::move(r));
  }
  // Long Range nodes rated from the file's margins and loss, worst first as the report orders them.
  for (const auto& [id, lr] : sim.longRangeNodes) {
    ReportLongRangeNode node;
    node.nodeId = id;
    node.tries = HEALTH_FRAMES_PER_ROUND * HEALTH_ROUNDS_PER_TEST;
    // per is the lost share of all tries, truncated toward zero, so a loss too small to make a
    // whole frame counts as none. An absent node loses every try.
    node.per = lr.present ? static_cast<int32_t>(lr.loss * node.tries) : node.tries;
    node.haveForward = node.haveReverse = lr.present;
    node.forwardMarginDb = static_cast<int>(lr.marginDb);
    node.reverseMarginDb = static_cast<int>(lr.reverseMarginDb);
    // Ratings are: absent 0, any loss 6, weaker direction under 10 dB 7, otherwise 10. E.g. no
    // loss with margins 12 and 8 dB gives 7.
    node.nh = !lr.present ? 0 : node.per > 0 ? 6 : std::min(node.forwardMarginDb, node.reverseMarginDb) < 10 ? 7 : 10;
    node.category = HealthCategory(node.nh);
    node.averageLatencyMs = 25;
    node.explanation = "LR node " + std::to_string(id) + ": rated for the bench";
    network.longRange.push_back(std::move(node));
  }
  // stable_sort keeps the file's order among nodes with equal ratings.
  std::stable_sort(network.longRange.begin(), network.longRange.end(),
                   [](const ReportLongRangeNode& a, const ReportLongRangeNode& b) { return a.nh < b.nh; });
  return network;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string file = "tests/networks/grid-232.json";
  std::string outDir;
  int repeat = 3;
  // Options are read in name/value pairs. An unknown name skips its value, and a final name
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--network") == 0)
      file = argv[i + 1];
    else if (std::strcmp(argv[i], "--repeat") == 0)
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--out") == 0)
      outDir = argv[i + 1];
  }
  SimNetwork sim;
  std::string error;
  if (!SimLoadNetworkFile(file, sim, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const ReportNetwork network = FromSimNetwork(sim);
  size_t edges = 0;
  for (const ReportNode& node : network.nodes) edges += node.neighbors.size();

  // Each figure keeps the fastest of the repeats, so a one-off delay does not count.
  double bestSvg = 1e9, bestHtml = 1e9, bestLayout = 1e9, bestStar = 1e9, bestStarSvg = 1e9;
  std::string svg, html, star;
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    MapLayout layout = NetworkMap_Layout(network);
    bestLayout = std::min(bestLayout, Seconds(start));
    start = Clock::now();
    svg = NetworkMap_Svg(network, &error);
    bestSvg = std::min(bestSvg, Seconds(start));
    // An empty SVG means the map failed, and error holds the reason.
    if (svg.empty()) {
      std::fprintf(stderr, "map failed: %s\n", error.c_str());
      return 1;
    }
    start = Clock::now();
    const LongRangeStar placed = LongRangeMap_Layout(network);
    bestStar = std::min(bestStar, Seconds(start));
    start = Clock::now();
    star = LongRangeMap_Svg(network);
    bestStarSvg = std::min(bestStarSvg, Seconds(start));
    start = Clock::now();
    std::string mapError;
    // The HTML time includes a fresh map render, because the report takes its own SVG and map
    // error.
    html = HtmlReport_Build(network, NetworkMap_Svg(network, &mapError), nullptr, mapError);
    bestHtml = std::min(bestHtml, Seconds(start));
  }
  if (!outDir.empty()) {
    std::ofstream(outDir + "/map.svg") << svg;
    if (!star.empty()) {
      std::ofstream(outDir + "/lr-star.svg") << star;
      // The combined map is written only when there is a Long Range star to combine.
      std::ofstream(outDir + "/map-both.svg") << NetworkMap_Combine(svg, star);
    }
    std::ofstream(outDir + "/report.html") << html;
  }
  std::printf("nodes %zu\n", network.nodes.size());
  // Each neighbour pair is counted once from each end, so the sum is halved.
  std::printf("neighbour_pairs %zu\n", edges / 2);
  std::printf("layout_s %.3f\n", bestLayout);
  std::printf("layout_svg_s %.3f\n", bestSvg);
  std::printf("svg_kb %.1f\n", svg.size() / 1024.0);
  std::printf("lr_nodes %zu\n", network.longRange.size());
  std::printf("lr_layout_s %.4f\n", bestStar);
  std::printf("lr_svg_s %.4f\n", bestStarSvg);
  std::printf("lr_svg_kb %.1f\n", star.size() / 1024.0);
  std::printf("html_s %.3f\n", bestHtml);
  std::printf("html_mb %.2f\n", html.size() / (1024.0 * 1024.0));
  return 0;
}
