// Reads the drawn map back from Graphviz's JSON output (the xdot drawing
// operations of every node, edge and label) and lists what the drawing gets
// wrong: an edge that runs through a node it does not join, an edge label that
// a node (or another label) covers.
#pragma once

#include <string>
#include <vector>

struct MapDrawingCheck {
  std::vector<std::string> problems;  // empty when the drawing is sound
  int nodes = 0, edges = 0, labels = 0;
};

MapDrawingCheck MapDrawing_Check(const std::string& graphvizJson);
