#!/usr/bin/env python3
"""Writes lr-1000.json (to the path given, else beside this script): an
800-series Long Range stick with 50 classic nodes on a small grid and 1000 Long
Range nodes 256..1255 (every 97th unplugged, every 13th a battery sensor, every
31st lossy, margins falling with distance). Deterministic: run it again and the
file is the same."""
import json
import os
import sys

classic = []
links = []
for nid in range(2, 52):
    classic.append({"id": nid, "basic": 4, "generic": "0x10", "specific": 1,
                    "commandClasses": ["0x25", "0x72", "0x73", "0x86"]})
    # A chain of rings: each node hears the controller or the one before it.
    links.append({"a": 1 if nid <= 11 else nid - 10, "b": nid, "margin": 18})
    if nid > 2:
        links.append({"a": nid - 1, "b": nid, "margin": 12})

long_range = []
for i, nid in enumerate(range(256, 1256)):
    node = {"id": nid, "basic": 4, "generic": "0x10", "specific": 1,
            "commandClasses": ["0x25", "0x72", "0x86"], "margin": 30 - (i % 25)}
    if i % 97 == 96:
        node["present"] = False
    elif i % 13 == 12:
        node.update({"listening": False, "generic": "0x20", "commandClasses": ["0x30", "0x80", "0x84", "0x86"]})
    elif i % 31 == 30:
        node["loss"] = 0.1
    long_range.append(node)

net = {
    "description": "1000 Long Range nodes and 50 classic nodes on an 800-series stick, for scale (make_lr_1000.py)",
    "controller": {"homeId": "C0FFEE10", "nodeId": 1, "sucNodeId": 1, "version": "Z-Wave 7.21",
                   "signalReports": True, "longRange": True, "region": "US_LR", "nodeIdType": 16},
    "nodes": classic + long_range,
    "links": links,
}
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "lr-1000.json")
with open(out, "w") as f:
    json.dump(net, f, indent=1)
    f.write("\n")
