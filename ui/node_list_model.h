// The node list's rows, kept in memory: one row per node, four columns (id as the node
// lists print it - "007", "0256" -, type name, "TRUE "/"FALSE", health icon). Classic
// nodes come first in the order added, Long Range nodes (marked longRange) after them.
// Window implementations (console, Qt, web, the test recorder) keep one of these and
// mirror it on screen.
//
// Usage:
//   CNodeListModel model;
//   model.AddRow(7, "Routing Slave", true);   // row {"007", "Routing Slave", "TRUE ", 0}
//   model.AddRow(256, "Sensor", false);       // row {"0256", "Sensor", "FALSE", 0, LR}
//   model.SetHealthIcon(HEALTH_ICON_GREEN, 7);
//   int row = model.FindRow(7);               // 0; -1 when no row shows node 7
//
// Not thread-safe: the owning window serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/node_id.h"

struct NodeListRow {
  std::string id;          // column 0: "%03u", "%04u" for Long Range nodes
  std::string type;        // column 1: generic device type name
  std::string listening;   // column 2: "TRUE " or "FALSE"
  int icon = 0;            // column 3: health icon kind, 0 = empty
  bool longRange = false;  // a Long Range node (ID 256..4000)
};

// The node a row shows (its column 0 read as a decimal number).
NodeId NodeListRowId(const NodeListRow& row);
// Column 1 as the lists show it: the type, with " (LR)" after it for a Long Range node.
std::string NodeListRowType(const NodeListRow& row);

class CNodeListModel {
 public:
  // Returns the index of the new row. A classic node's row goes before the Long Range rows.
  int AddRow(NodeId nodeId, const char* typeName, bool listening);
  // Deletes the first row showing nodeId; returns its former index or -1.
  int RemoveNode(NodeId nodeId);
  void RemoveAllButFirst();
  void Clear();
  // Index of the first row whose column 0 read as a decimal number equals nodeId, else -1.
  int FindRow(NodeId nodeId) const;
  // Shows icon `kind` in the node's row (node 0 stands for node 1); returns the row or -1.
  // Kinds outside 0..4 have no image and change nothing.
  int SetHealthIcon(int kind, NodeId nodeId);

  const std::vector<NodeListRow>& Rows() const { return rows; }
  size_t Size() const { return rows.size(); }

 private:
  std::vector<NodeListRow> rows;
};
