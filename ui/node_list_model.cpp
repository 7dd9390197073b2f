/*
 * Keeps the node list's rows in a vector. AddRow formats the id and places a classic row before
 * the Long Range rows. Removal, lookup and icon setting find a row by reading its column 0 back as
 * a decimal number through RowNodeValue.
 */
#include "ui/node_list_model.h"


namespace {

// Column 0 read as a decimal number, the way a list row identifies its node.
// Stops at the first non-digit; the value is kept in range while reading.
unsigned long RowNodeValue(const std::string& text)
{
  // Leading spaces are skipped and reading stops at the first non-digit: "007" gives 7, " 12a"
  // gives 12, an empty text gives 0.
  unsigned long value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    // Returning early keeps the value from overflowing; NodeListRowId maps any such value to 0.
    if (value > 0xFFFFFFul) return value;  // far beyond any node id
  }
  return value;
}

}  // namespace

NodeId NodeListRowId(const NodeListRow& row)
{
  const unsigned long value = RowNodeValue(row.id);
  // A value above 0xFFFF gives 0 instead of a truncated id.
  return value > 0xFFFFul ? 0 : static_cast<NodeId>(value);
}

std::string NodeListRowType(const NodeListRow& row) { return row.longRange ? row.type + " (LR)" : row.type; }

int CNodeListModel::AddRow(NodeId nodeId, const char* typeName, bool listening)
{
  const bool longRange = IsLongRangeNodeId(nodeId);
  NodeListRow row{FormatNodeId(nodeId), typeName ? typeName : "", listening ? "TRUE " : "FALSE", 0, longRange};
  auto at = rows.end();
  if (!longRange) {
    while (at != rows.begin() && (at - 1)->longRange) --at;
  }
  at = rows.insert(at, std::move(row));
  return static_cast<int>(at - rows.begin());
}

int CNodeListModel::RemoveNode(NodeId nodeId)
{
  for (size_t i = 0; i < rows.size(); ++i) {
    if (RowNodeValue(rows[i].id) == nodeId) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CNodeListModel::RemoveAllButFirst()
{
  if (rows.size() > 1) rows.resize(1);
}

void CNodeListModel::Clear() { rows.clear(); }

int CNodeListModel::FindRow(NodeId nodeId) const
{
  for (size_t i = 0; i < rows.size(); ++i) {
    if (RowNodeValue(rows[i].id) == nodeId) return static_cast<int>(i);
  }
  return -1;
}

int CNodeListModel::SetHealthIcon(int kind, NodeId nodeId)
{
  if (kind < 0 || kind > 4) return -1;  // no such image
  // Node 0 is treated as node 1.
  if (nodeId == 0) nodeId = 1;
  int row = FindRow(nodeId);
  if (row >= 0) rows[static_cast<size_t>(row)].icon = kind;
  return row;
}
