#!/usr/bin/env python3
"""Writes grid-232.json: the controller in the middle of a 16 x 15 grid of
nodes 2..232; nodes hear each other up to two cells away (margin falls with
distance); every 23rd node is a FLiRS lock, every 29th a battery sensor, and a
few links are lossy. Deterministic: run it again and the file is the same."""
import json

COLS = 16
cells = [(r, c) for r in range(15) for c in range(COLS)][:232]
centre = 7 * COLS + 8
order = [centre] + [i for i in range(len(cells)) if i != centre]
node_of_cell = {cells[i]: n + 1 for n, i in enumerate(order)}

nodes = []
for cell, nid in sorted(node_of_cell.items(), key=lambda kv: kv[1]):
    if nid == 1:
        continue
    node = {"id": nid, "basic": 4, "generic": "0x10", "specific": 1,
            "commandClasses": ["0x25", "0x72", "0x73", "0x86"]}
    if nid % 23 == 0:
        node.update({"listening": False, "routing": False, "flirs": "1000ms", "generic": "0x40", "specific": 3,
                     "commandClasses": ["0x62", "0x72", "0x73", "0x86"]})
    elif nid % 29 == 0:
        node.update({"listening": False, "routing": False, "generic": "0x21",
                     "commandClasses": ["0x31", "0x84", "0x86"]})
    nodes.append(node)

links = []
for i, a in enumerate(order):
    for b in order[i + 1:]:
        (ra, ca), (rb, cb) = cells[a], cells[b]
        d = max(abs(ra - rb), abs(ca - cb))
        if d == 0 or d > 2:
            continue
        na, nb = node_of_cell[cells[a]], node_of_cell[cells[b]]
        manhattan = abs(ra - rb) + abs(ca - cb)
        margin = {1: 18, 2: 12, 3: 9, 4: 7}[manhattan]
        link = {"a": min(na, nb), "b": max(na, nb), "margin": margin}
        if (na * 7 + nb) % 41 == 0:
            link["loss"] = 0.2
        links.append(link)
links.sort(key=lambda l: (l["a"], l["b"]))

net = {
    "description": "232 nodes on a grid for scale tests (written by make_grid_232.py)",
    "controller": {"homeId": "DA7A0232", "nodeId": 1, "version": "Z-Wave 4.05", "libraryType": 1},
    "nodes": nodes,
    "links": links,
}
with open("grid-232.json", "w") as f:
    json.dump(net, f, indent=1)
    f.write("\n")
