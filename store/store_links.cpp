#include "store/store_links.h"

#include <map>
#include <utility>

#include <soci/soci.h>

#include "store/store_queries.h"

namespace {

LinkMarginResult MarginFrom(int nodeId, int from, int to, int holds, soci::indicator holdsSet, int frames, int cut,
                            const std::string& outcome, const std::string& detail)
{
  LinkMarginResult m;
  m.nodeId = static_cast<uint8_t>(nodeId);
  m.from = static_cast<uint8_t>(from);
  m.to = static_cast<uint8_t>(to);
  m.known = holdsSet == soci::i_ok;
  m.holdsTo = m.known ? holds : 0;
  m.frames = frames;
  m.cutShort = cut != 0;
  m.outcome = outcome;
  m.line = detail;
  return m;
}

}  // namespace

std::vector<LinkMarginResult> Store_LinkMarginsOf(soci::session& sql, long long runId, int nodeId)
{
  std::vector<LinkMarginResult> found;
  int from = 0, to = 0, holds = 0, frames = 0, cut = 0;
  std::string outcome, detail;
  soci::indicator holdsSet = soci::i_null, outcomeSet = soci::i_null, detailSet = soci::i_null;
  soci::statement rows =
      (sql.prepare << "SELECT from_node, to_node, holds_to, frames, cut_short, outcome, detail"
                      " FROM link_margins WHERE run_id = :run AND node_id = :node ORDER BY link_index",
       soci::use(runId), soci::use(nodeId), soci::into(from), soci::into(to), soci::into(holds, holdsSet),
       soci::into(frames), soci::into(cut), soci::into(outcome, outcomeSet), soci::into(detail, detailSet));
  rows.execute();
  while (rows.fetch())
    found.push_back(MarginFrom(nodeId, from, to, holds, holdsSet, frames, cut,
                               outcomeSet == soci::i_ok ? outcome : "", detailSet == soci::i_ok ? detail : ""));
  return found;
}

std::vector<StoredLinkMargin> Store_LinkHistory(StoreConnection& db, const ResultsNetwork& network, uint8_t a,
                                                uint8_t b)
{
  std::vector<StoredLinkMargin> history;
  long long runId = 0, startedAt = 0;
  std::string kind, outcome, detail;
  int nodeId = 0, from = 0, to = 0, holds = 0, frames = 0, cut = 0;
  soci::indicator holdsSet = soci::i_null, outcomeSet = soci::i_null, detailSet = soci::i_null;
  const int controller = network.controllerNodeId, first = a, second = b;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT r.id, r.started_at, r.kind, m.node_id, m.from_node, m.to_node, m.holds_to,"
                                " m.frames, m.cut_short, m.outcome, m.detail FROM link_margins m"
                                " JOIN runs r ON r.id = m.run_id"
                                " WHERE r.home_id = :home AND r.controller_id = :controller") +
                    STORE_SITE_FILTER +
                    " AND ((m.from_node = :a1 AND m.to_node = :b1) OR (m.from_node = :b2 AND m.to_node = :a2))"
                    " ORDER BY r.started_at, r.id, m.node_id, m.link_index");
  statement.exchange(soci::use(network.homeId));
  statement.exchange(soci::use(controller));
  Store_UseSite(statement, db);
  statement.exchange(soci::use(first));
  statement.exchange(soci::use(second));
  statement.exchange(soci::use(second));
  statement.exchange(soci::use(first));
  statement.exchange(soci::into(runId));
  statement.exchange(soci::into(startedAt));
  statement.exchange(soci::into(kind));
  statement.exchange(soci::into(nodeId));
  statement.exchange(soci::into(from));
  statement.exchange(soci::into(to));
  statement.exchange(soci::into(holds, holdsSet));
  statement.exchange(soci::into(frames));
  statement.exchange(soci::into(cut));
  statement.exchange(soci::into(outcome, outcomeSet));
  statement.exchange(soci::into(detail, detailSet));
  statement.define_and_bind();
  statement.execute();
  while (statement.fetch()) {
    StoredLinkMargin entry;
    entry.runId = runId;
    entry.startedAt = startedAt;
    entry.kind = kind;
    entry.margin = MarginFrom(nodeId, from, to, holds, holdsSet, frames, cut, outcomeSet == soci::i_ok ? outcome : "",
                              detailSet == soci::i_ok ? detail : "");
    history.push_back(entry);
  }
  Store_MarkLinkDrift(history);
  return history;
}

LinkMarginBefore Store_LastLinkMargin(StoreConnection& db, const ResultsNetwork& network, uint8_t from, uint8_t to)
{
  LinkMarginBefore before;
  long long startedAt = 0;
  int holds = 0;
  const int controller = network.controllerNodeId, sender = from, receiver = to;
  soci::statement statement(*db.session);
  statement.alloc();
  statement.prepare(std::string("SELECT r.started_at, m.holds_to FROM link_margins m JOIN runs r ON r.id = m.run_id"
                                " WHERE r.home_id = :home AND r.controller_id = :controller") +
                    STORE_SITE_FILTER +
                    " AND m.from_node = :from AND m.to_node = :to AND m.holds_to IS NOT NULL"
                    " ORDER BY r.started_at DESC, r.id DESC, m.node_id DESC, m.link_index DESC LIMIT 1");
  statement.exchange(soci::use(network.homeId));
  statement.exchange(soci::use(controller));
  Store_UseSite(statement, db);
  statement.exchange(soci::use(sender));
  statement.exchange(soci::use(receiver));
  statement.exchange(soci::into(startedAt));
  statement.exchange(soci::into(holds));
  statement.define_and_bind();
  if (statement.execute(true)) {
    before.known = true;
    before.holdsTo = holds;
    before.at = static_cast<std::time_t>(startedAt);
  }
  return before;
}

void Store_MarkLinkDrift(std::vector<StoredLinkMargin>& history)
{
  std::map<std::pair<int, int>, int> previous;  // direction -> last known margin
  for (StoredLinkMargin& entry : history) {
    if (!entry.margin.known) continue;
    const std::pair<int, int> direction{entry.margin.from, entry.margin.to};
    const auto it = previous.find(direction);
    if (it != previous.end()) {
      entry.hasPrevious = true;
      entry.changeDb = entry.margin.holdsTo - it->second;
      entry.drift = LinkMargin_Drifted(it->second, entry.margin.holdsTo);
    }
    previous[direction] = entry.margin.holdsTo;
  }
}
