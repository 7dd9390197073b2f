// Radio side of the simulated network: the physical links, the controller's
// routing table (neighbour masks), route choice with last working routes, and
// the transmit times of frames.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/sim_network.h"
#include "sim/sim_types.h"

constexpr int SIM_ROUTE_MAX_REPEATERS = 4;
constexpr size_t SIM_ROUTE_CANDIDATES = 3;   // routing-table routes tried after the LWR
constexpr uint32_t SIM_ROUTE_FAIL_MS = 100;  // routed ACK time-out of a failed attempt
constexpr uint32_t SIM_EXPLORE_MS = 200;     // extra cost of an explorer frame

struct SimRoute {
  std::array<uint8_t, 4> repeaters = {0, 0, 0, 0};
  uint8_t speed = SIM_SPEED_100K;
  int Count() const;
  bool SamePath(const SimRoute& o) const { return repeaters == o.repeaters; }
  bool operator==(const SimRoute& o) const = default;
};

struct SimTxResult {
  bool ok = false;
  uint32_t timeMs = 0;
  SimRoute route;
  int attempts = 0;
};

using SimNodeMask = std::array<uint8_t, 29>;

class SimRadio {
 public:
  SimRadio(SimNetwork& net, SimRandom& random);

  // Builds the link matrix and a routing table in which every member hears
  // every member it has a link with; forgets the LWRs.
  void Rebuild();
  // Re-reads the links after one was added; routing table and LWRs stay.
  void RefreshLinks();

  const SimLink* Link(uint8_t a, uint8_t b) const;
  // Chance that one frame from a to b at `powerLevel` dB below normal gets
  // through (and its ACK back): set by the margin of a's frames at b.
  double HopChance(uint8_t from, uint8_t to, uint8_t powerLevel) const;
  bool HopSucceeds(uint8_t from, uint8_t to, uint8_t powerLevel);

  SimNodeMask RoutingInfo(uint8_t node, bool removeBad, bool removeNonRepeaters) const;
  // A node's neighbour discovery: renews its row of the routing table from the
  // links it hears now.
  void DiscoverNeighbours(uint8_t node);
  void Forget(uint8_t node);  // node left the network
  void Learn(uint8_t node);   // node joined: neighbours from its links

  // Controller to node: LWR first, then routing-table routes, then (with
  // `explore`) an explorer frame. A working route becomes the LWR unless the
  // route is locked.
  SimTxResult SendToNode(uint8_t node, bool explore, uint8_t controllerPower);
  // Node to controller over the node's return route (the LWR reversed, else
  // the routing-table routes).
  SimTxResult SendFromNode(uint8_t node);

  std::vector<SimRoute> CandidateRoutes(uint8_t node, size_t maxCount) const;

  std::optional<SimRoute> Lwr(uint8_t node) const;
  void SetLwr(uint8_t node, const SimRoute& route) { lwr_[node] = route; }
  void ClearLwr(uint8_t node) { lwr_[node].reset(); }
  void SetLocked(bool locked) { locked_ = locked; }
  bool Locked() const { return locked_; }

  // Transmit time of one successful pass over a route of `hops` hops.
  static uint32_t HopMs(uint8_t speed);

 private:
  const SimNode* Node(uint8_t id) const;
  uint8_t Own() const { return net_.controller.nodeId; }
  bool InTable(uint8_t a, uint8_t b) const { return table_[a][b]; }
  // Tries one route; true when every hop worked. Adds the time spent.
  bool TryRoute(uint8_t dest, const SimRoute& route, uint8_t controllerPower, bool towardsNode, uint32_t& timeMs);
  uint8_t RouteSpeed(uint8_t dest, const SimRoute& route) const;
  std::optional<SimRoute> ExplorePath(uint8_t node) const;
  uint32_t WakeMs(uint8_t node) const;

  SimNetwork& net_;
  SimRandom& random_;
  std::array<std::array<int16_t, SIM_NODE_MAX + 1>, SIM_NODE_MAX + 1> linkIndex_{};
  std::array<std::bitset<SIM_NODE_MAX + 1>, SIM_NODE_MAX + 1> table_{};
  std::array<std::bitset<SIM_NODE_MAX + 1>, SIM_NODE_MAX + 1> bad_{};
  std::array<std::optional<SimRoute>, SIM_NODE_MAX + 1> lwr_{};
  bool locked_ = false;
};
