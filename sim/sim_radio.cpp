/*
 * Models the controller's radio side of the simulated mesh. It keeps an index from node pairs into
 * the network's links, a symmetric neighbour table, a matching table of hops that failed, and one
 * optional last working route (LWR) per node. A send walks its route hop by hop, each hop
 * succeeding at random with a chance set by the link margin, and adds up the simulated time spent.
 * SendToNode tries the stored LWR, then routes searched over the neighbour table, then, if asked,
 * a path flooded over links usable now; a success becomes the new LWR unless routes are locked.
 * RefreshLinks or Rebuild must run after net_.links changes, because Link reads stored indexes
 * into that vector.
 */
#include "sim/sim_radio.h"

#include <algorithm>
#include <deque>
#include <functional>

// The count is the position of the last nonzero slot, so a zero gap still counts: {3,0,5,0} gives
// 3.
int SimRoute::Count() const
{
  int k = 0;
  for (int i = 0; i < 4; ++i) {
    if (repeaters[i] != 0) k = i + 1;
  }
  return k;
}

// Rebuild runs here so the link index and neighbour table are filled before the first lookup.
SimRadio::SimRadio(SimNetwork& net, SimRandom& random) : net_(net), random_(random) { Rebuild(); }

const SimNode* SimRadio::Node(uint8_t id) const
{
  auto it = net_.nodes.find(id);
  return it == net_.nodes.end() ? nullptr : &it->second;
}

void SimRadio::RefreshLinks()
{
  // -1 marks "no link"; every entry is reset first so a pair whose link is gone keeps no stale
  // index.
  for (auto& row : linkIndex_) row.fill(-1);
  for (size_t i = 0; i < net_.links.size(); ++i) {
    const SimLink& l = net_.links[i];
    // Both directions point at the same link; if a pair is listed twice, the later entry wins.
    linkIndex_[l.a][l.b] = int16_t(i);
    linkIndex_[l.b][l.a] = int16_t(i);
  }
}

void SimRadio::Rebuild()
{
  RefreshLinks();
  // Rebuild also drops every bad-hop mark and every LWR, so routes are chosen afresh afterwards.
  for (auto& row : table_) row.reset();
  for (auto& row : bad_) row.reset();
  for (auto& r : lwr_) r.reset();
  for (const SimLink& l : net_.links) {
    const SimNode* a = Node(l.a);
    const SimNode* b = Node(l.b);
    // Presence is not checked here, so an absent member still appears as a neighbour until a
    // discovery renews its row.
    if (a && b && a->member && b->member && l.BothWays()) {
      table_[l.a][l.b] = true;
      table_[l.b][l.a] = true;
    }
  }
}

const SimLink* SimRadio::Link(uint8_t a, uint8_t b) const
{
  // a and b index the array directly, so callers pass ids no larger than SIM_NODE_MAX.
  const int16_t i = linkIndex_[a][b];
  return i < 0 ? nullptr : &net_.links[size_t(i)];
}

double SimRadio::HopChance(uint8_t from, uint8_t to, uint8_t powerLevel) const
{
  const SimLink* link = Link(from, to);
  const SimNode* a = Node(from);
  const SimNode* b = Node(to);
  // A missing link or an absent node on either end gives a chance of 0.
  if (!link || !a || !b || !a->present || !b->present) return 0.0;
  // A sleeping battery node hears nothing; the controller always listens.
  if (!b->controller && !b->Reachable()) return 0.0;
  // Worked case: link margin 5 dB, powerLevel 4 gives margin 1, so with loss 0.1 the chance is 0.9
  // * 1 / 2 = 0.45; a margin of 2 or more gives the full 0.9.
  const double margin = link->MarginFrom(from) - double(powerLevel);
  const double clean = 1.0 - link->loss;
  if (margin >= 2.0) return clean;
  if (margin <= 0.0) return 0.0;
  return clean * margin / 2.0;
}

bool SimRadio::HopSucceeds(uint8_t from, uint8_t to, uint8_t powerLevel)
{
  // Each call makes a fresh random draw, so retrying the same hop can give a different outcome.
  return random_.Chance(HopChance(from, to, powerLevel));
}

// Node n sets bit (n-1)%8 of byte (n-1)/8, so node 9 is bit 0 of byte 1; the 29 bytes cover ids 1
// to 232.
SimNodeMask SimRadio::RoutingInfo(uint8_t node, bool removeBad, bool removeNonRepeaters) const
{
  SimNodeMask mask{};
  // Id 0 and ids past SIM_NODE_MAX give an all-zero mask.
  if (node == 0 || node > SIM_NODE_MAX) return mask;
  for (int n = 1; n <= SIM_NODE_MAX; ++n) {
    if (!table_[node][n]) continue;
    if (removeBad && bad_[node][n]) continue;
    const SimNode* other = Node(uint8_t(n));
    // With removeNonRepeaters, an id that has no node entry is dropped as well.
    if (removeNonRepeaters && (!other || !other->Repeater())) continue;
    mask[(n - 1) / 8] |= uint8_t(1u << ((n - 1) % 8));
  }
  return mask;
}

void SimRadio::DiscoverNeighbours(uint8_t node)
{
  // The node's row and column are cleared first, so neighbours it no longer hears disappear, along
  // with their bad marks.
  for (int n = 1; n <= SIM_NODE_MAX; ++n) {
    table_[node][n] = false;
    table_[n][node] = false;
    bad_[node][n] = false;
    bad_[n][node] = false;
  }
  const SimNode* self = Node(node);
  // A missing or non-member node is left with an empty row.
  if (!self || !self->member) return;
  for (const auto& [id, other] : net_.nodes) {
    if (id == node || !other.member || !other.present) continue;
    if (!other.controller && !other.listening) continue;  // only listening nodes answer the discovery
    const SimLink* link = Link(node, id);
    if (link && link->BothWays()) {
      table_[node][id] = true;
      table_[id][node] = true;
    }
  }
}

void SimRadio::Forget(uint8_t node)
{
  // Only this node's LWR is dropped; LWRs of other nodes that list it as a repeater are kept.
  for (int n = 0; n <= SIM_NODE_MAX; ++n) {
    table_[node][n] = table_[n][node] = false;
    bad_[node][n] = bad_[n][node] = false;
  }
  lwr_[node].reset();
}

void SimRadio::Learn(uint8_t node)
{
  // Entries are only added; existing neighbours and bad marks stay, and presence is not checked.
  for (const auto& [id, other] : net_.nodes) {
    const SimLink* link = Link(node, id);
    if (id != node && other.member && link && link->BothWays()) {
      table_[node][id] = table_[id][node] = true;
    }
  }
}

// Time of one frame over one hop; TryRoute doubles it to cover the ACK coming back.
uint32_t SimRadio::HopMs(uint8_t speed)
{
  switch (speed) {
    case SIM_SPEED_9K6: return 15;
    case SIM_SPEED_40K: return 8;
    default: return 5;
  }
}

// Wake-up time added before a frame to a node with one of the two FLiRS settings; any other node
// needs none.
uint32_t SimRadio::WakeMs(uint8_t node) const
{
  const SimNode* n = Node(node);
  if (!n) return 0;
  if (n->flirs == SIM_SEC_FLIRS_1000) return 1000;
  if (n->flirs == SIM_SEC_FLIRS_250) return 250;
  return 0;
}

uint8_t SimRadio::RouteSpeed(uint8_t dest, const SimRoute& route) const
{
  // std::min keeps the smallest speed constant among the controller, the destination and each
  // repeater; ids with no node entry are skipped.
  uint8_t speed = SIM_SPEED_100K;
  auto lower = [&](uint8_t id) {
    if (const SimNode* n = Node(id)) speed = std::min(speed, n->speed);
  };
  lower(Own());
  lower(dest);
  for (uint8_t r : route.repeaters) {
    if (r) lower(r);
  }
  return speed;
}

bool SimRadio::TryRoute(uint8_t dest, const SimRoute& route, uint8_t controllerPower, bool towardsNode,
                        uint32_t& timeMs)
{
  // The chain runs controller, repeaters, destination, and is reversed for a frame coming from the
  // node.
  std::vector<uint8_t> chain{Own()};
  for (uint8_t r : route.repeaters) {
    if (r) chain.push_back(r);
  }
  chain.push_back(dest);
  if (!towardsNode) std::reverse(chain.begin(), chain.end());
  // Worked case: two repeaters give 3 hops; at 40K (8 ms a hop) success adds 2*3*8 = 48 ms, and a
  // failure at any hop adds 3*8 + 100 = 124 ms.
  const uint32_t hop = HopMs(RouteSpeed(dest, route));
  const uint32_t hops = uint32_t(chain.size() - 1);
  // The wake-up time is charged even when the attempt then fails.
  if (towardsNode) timeMs += WakeMs(dest);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    // Only hops sent by the controller use the reduced power; repeaters and nodes transmit at
    // normal power.
    const uint8_t power = chain[i] == Own() ? controllerPower : 0;
    if (!HopSucceeds(chain[i], chain[i + 1], power)) {
      // The failed hop is marked bad only if it is in the neighbour table, since the mark copies
      // the table bit.
      bad_[chain[i]][chain[i + 1]] = bad_[chain[i + 1]][chain[i]] = table_[chain[i]][chain[i + 1]];
      timeMs += hops * hop + SIM_ROUTE_FAIL_MS;
      return false;
    }
  }
  // A full success clears the bad marks on every hop of the route.
  for (size_t i = 0; i + 1 < chain.size(); ++i) bad_[chain[i]][chain[i + 1]] = bad_[chain[i + 1]][chain[i]] = false;
  timeMs += 2 * hops * hop;  // frame out, ACK back
  return true;
}

std::vector<SimRoute> SimRadio::CandidateRoutes(uint8_t node, size_t maxCount) const
{
  std::vector<SimRoute> out;
  // Id 0, out-of-range ids and the controller itself get no routes.
  if (node == 0 || node > SIM_NODE_MAX || node == Own()) return out;
  // Hop distance to `node` through repeaters, over the routing table, to prune the search.
  std::array<int, SIM_NODE_MAX + 1> dist;
  dist.fill(99);
  std::deque<uint8_t> queue{node};
  // Breadth-first search from the destination over the neighbour table; only repeaters other than
  // the controller are expanded, and 99 means unreached.
  dist[node] = 0;
  while (!queue.empty()) {
    const uint8_t cur = queue.front();
    queue.pop_front();
    for (int n = 1; n <= SIM_NODE_MAX; ++n) {
      if (!table_[cur][n] || dist[n] != 99) continue;
      dist[n] = dist[cur] + 1;
      const SimNode* nn = Node(uint8_t(n));
      if (nn && nn->Repeater() && n != Own()) queue.push_back(uint8_t(n));
    }
  }
  // If the controller is more hops away than four repeaters allow, no route can exist.
  if (dist[Own()] > SIM_ROUTE_MAX_REPEATERS + 1) return out;
  std::array<uint8_t, 4> path{};
  std::bitset<SIM_NODE_MAX + 1> used;
  // Depth-first search from the controller that picks unused repeaters one slot at a time;
  // backtracking resets the slot to 0 so unused slots stay empty.
  std::function<void(uint8_t, int, int)> walk = [&](uint8_t cur, int depth, int want) {
    if (out.size() >= maxCount) return;
    if (depth == want) {
      if (table_[cur][node]) {
        SimRoute r;
        r.repeaters = path;
        r.speed = RouteSpeed(node, r);
        out.push_back(r);
      }
      return;
    }
    for (int n = 1; n <= SIM_NODE_MAX && out.size() < maxCount; ++n) {
      if (!table_[cur][n] || used[n] || n == node || n == Own()) continue;
      const SimNode* nn = Node(uint8_t(n));
      // A repeater is kept only if it can still reach the destination with the hops left: at depth
      // d with want repeaters, dist[n] must be at most want - d.
      if (!nn || !nn->Repeater() || dist[n] > want - depth) continue;
      used[n] = true;
      path[depth] = uint8_t(n);
      walk(uint8_t(n), depth + 1, want);
      path[depth] = 0;
      used[n] = false;
    }
  };
  // Routes come out shortest first: want counts repeaters from 0 to 4, and the search stops once
  // maxCount routes are found.
  for (int want = 0; want <= SIM_ROUTE_MAX_REPEATERS && out.size() < maxCount; ++want) {
    // Example: dist[Own()] = 2 skips want 0 and starts the search at one repeater.
    if (dist[Own()] > want + 1) continue;
    used.reset();
    walk(Own(), 0, want);
  }
  return out;
}

std::optional<SimRoute> SimRadio::ExplorePath(uint8_t node) const
{
  // The shortest path over links that can carry a frame now, found by flooding.
  std::array<int, SIM_NODE_MAX + 1> prev;
  // prev holds each reached node's predecessor; -1 means unreached, and the controller points to
  // itself to end the walk back.
  prev.fill(-1);
  std::deque<uint8_t> queue{Own()};
  prev[Own()] = Own();
  while (!queue.empty()) {
    const uint8_t cur = queue.front();
    queue.pop_front();
    if (cur == node) break;
    for (const auto& [id, other] : net_.nodes) {
      // Only hops with a nonzero chance at normal power count, so absent nodes and sleeping
      // battery nodes block the path.
      if (prev[id] != -1 || HopChance(cur, id, 0) <= 0.0) continue;
      // Nodes that are not repeaters can only be the final hop.
      if (id != node && !other.Repeater()) continue;
      prev[id] = cur;
      queue.push_back(id);
    }
  }
  if (prev[node] == -1) return std::nullopt;
  std::vector<uint8_t> hops;
  // The walk back collects repeaters from the destination side, so the list is reversed before it
  // fills the route.
  for (uint8_t cur = uint8_t(prev[node]); cur != Own(); cur = uint8_t(prev[cur])) hops.push_back(cur);
  // Paths needing more than four repeaters are rejected.
  if (hops.size() > SIM_ROUTE_MAX_REPEATERS) return std::nullopt;
  std::reverse(hops.begin(), hops.end());
  SimRoute r;
  for (size_t i = 0; i < hops.size(); ++i) r.repeaters[i] = hops[i];
  r.speed = RouteSpeed(node, r);
  return r;
}

SimTxResult SimRadio::SendToNode(uint8_t node, bool explore, uint8_t controllerPower)
{
  SimTxResult res;
  const SimNode* n = Node(node);
  // A missing, non-member or own id fails at once with 1 ms charged.
  if (!n || !n->member || node == Own()) {
    res.timeMs = 1;
    return res;
  }
  std::vector<SimRoute> tries;
  if (lwr_[node]) tries.push_back(*lwr_[node]);
  // Asking for one extra candidate lets the list hold the LWR plus three distinct routes, or up to
  // four candidates when no LWR is stored.
  for (const SimRoute& r : CandidateRoutes(node, SIM_ROUTE_CANDIDATES + 1)) {
    if (tries.size() > SIM_ROUTE_CANDIDATES) break;
    if (std::none_of(tries.begin(), tries.end(), [&](const SimRoute& t) { return t.SamePath(r); }))
      tries.push_back(r);
  }
  for (const SimRoute& r : tries) {
    ++res.attempts;
    if (TryRoute(node, r, controllerPower, true, res.timeMs)) {
      res.ok = true;
      res.route = r;
      // The speed is recomputed from the current nodes, replacing any speed stored with a host-set
      // LWR.
      res.route.speed = RouteSpeed(node, r);
      break;
    }
  }
  if (!res.ok && explore) {
    // The explorer cost is charged even when no path is found.
    res.timeMs += SIM_EXPLORE_MS;
    if (auto r = ExplorePath(node)) {
      ++res.attempts;
      if (TryRoute(node, *r, controllerPower, true, res.timeMs)) {
        res.ok = true;
        res.route = *r;
      }
    }
  }
  // With locking on, neither a routing-table route nor an explorer route replaces the LWR.
  if (res.ok && !locked_) lwr_[node] = res.route;
  return res;
}

SimTxResult SimRadio::SendFromNode(uint8_t node)
{
  SimTxResult res;
  const SimNode* n = Node(node);
  // A missing, non-member or absent node gives a failed result with no time.
  if (!n || !n->member || !n->present) return res;
  std::vector<SimRoute> tries;
  if (lwr_[node]) tries.push_back(*lwr_[node]);
  for (const SimRoute& r : CandidateRoutes(node, SIM_ROUTE_CANDIDATES)) {
    if (std::none_of(tries.begin(), tries.end(), [&](const SimRoute& t) { return t.SamePath(r); }))
      tries.push_back(r);
  }
  for (const SimRoute& r : tries) {
    ++res.attempts;
    // The route is walked from the node back to the controller with no power reduction and no
    // wake-up time, and the LWR is not updated.
    if (TryRoute(node, r, 0, false, res.timeMs)) {
      res.ok = true;
      res.route = r;
      break;
    }
  }
  return res;
}

// Returns a copy, so the caller cannot change the stored route through it.
std::optional<SimRoute> SimRadio::Lwr(uint8_t node) const { return lwr_[node]; }
