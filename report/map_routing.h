// Edge paths and label places for the network map, once the nodes have their
// positions: every edge is a polyline that goes around the nodes it does not
// join (shortest path over the corners of the other nodes' boxes, searched in a
// corridor that widens until a path is found), edges of one pair run in
// parallel lanes, and each label sits where no node and no other label is.
// Plain geometry in points; network_map.cpp hands the result to Graphviz.
#pragma once

#include <vector>

struct MapPoint {
  double x = 0, y = 0;
};

struct MapShape {
  MapPoint centre;
  double width = 0, height = 0;   // bounding box
  std::vector<MapPoint> polygon;  // outline relative to the centre; empty: the ellipse of the box
};

struct MapEdgeIn {
  int tail = 0, head = 0;  // indexes into the shapes
  double headArrow = 0;    // length of the arrowhead at the head (0: none)
  double labelWidth = 0;   // 0: no label
  double labelHeight = 0;
};

struct MapEdgePath {
  std::vector<MapPoint> points;  // from the tail's outline to the head's outline (or the arrowhead's base)
  bool hasTip = false;           // the arrowhead's tip on the head's outline
  MapPoint tip;
  bool hasLabel = false;
  MapPoint label;      // centre of the label
  bool clear = false;  // the path touches no node besides its ends
};

bool MapShape_Contains(const MapShape& shape, MapPoint point);

std::vector<MapEdgePath> MapRouting_Route(const std::vector<MapShape>& shapes, const std::vector<MapEdgeIn>& edges);
