// The node list's rows, kept in memory: one row per node in the order added, four columns
// (id "%03u", type name, "TRUE "/"FALSE", health icon). Window implementations (console,
// Qt, the test recorder) keep one of these and mirror it on screen.
//
// Usage:
//   CNodeListModel model;
//   model.AddRow(7, "Routing Slave", true);   // row {"007", "Routing Slave", "TRUE ", 0}
//   model.SetHealthIcon(HEALTH_ICON_GREEN, 7);
//   int row = model.FindRow(7);               // 0; -1 when no row shows node 7
//
// Not thread-safe: the owning window serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NodeListRow {
  std::string id;         // column 0: "%03u"
  std::string type;       // column 1: generic device type name
  std::string listening;  // column 2: "TRUE " or "FALSE"
  int icon = 0;           // column 3: health icon kind, 0 = empty
};

class CNodeListModel {
 public:
  // Returns the index of the new row.
  int AddRow(uint8_t nodeId, const char* typeName, bool listening);
  // Deletes the first row showing nodeId; returns its former index or -1.
  int RemoveNode(uint8_t nodeId);
  void RemoveAllButFirst();
  void Clear();
  // Index of the first row whose column 0 read as a decimal number equals nodeId, else -1.
  int FindRow(uint8_t nodeId) const;
  // Shows icon `kind` in the node's row (node 0 stands for node 1); returns the row or -1.
  // Kinds outside 0..4 have no image and change nothing.
  int SetHealthIcon(int kind, uint8_t nodeId);

  const std::vector<NodeListRow>& Rows() const { return rows; }
  size_t Size() const { return rows.size(); }

 private:
  std::vector<NodeListRow> rows;
};
