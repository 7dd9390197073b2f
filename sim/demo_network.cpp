// The built-in demo network: the same house as tests/networks/demo-house.json
// (a test keeps the two equal). Used by `--simulate` without a file.
#include "sim/simulator.h"

namespace {

// A raw string with delimiter kt, so the JSON's quotes need no escaping. The data carries what the
// description states. Node 11 appears only in link 10-11. Node 6's link to the controller has loss
// 0.7 and the node has its own noiseFloor. Node 7 is marked present false and node 13 member
// false. Nodes 8 and 9 are listening false, and only 8 has a flirs entry. Link 1-5 gives two
// margins, 4 and 2, the two-way form that the link control command writes as A->B/B->A.
const char* const SIM_DEMO_HOUSE_JSON = R"kt({
  "description": "A house of twelve nodes whose full health test shows every category: nodes 2, 3, 4, 8, 10, 11, 12 GREEN; node 5 YELLOW (its only good link fails at power level 6, and is one-sided: the controller's frames reach node 5 down to -2 dB, node 5's answers reach the controller only at normal power); node 6 RED (lossy: a noise source next to it); node 7 FAILED (unplugged); node 8 is a FLiRS lock; node 9 a battery sensor that is not under test; node 11 is reachable only through repeater 10; node 13 is not yet included (press its button during inclusion).",
  "controller": {
    "homeId": "C0FFEE01",
    "nodeId": 1,
    "sucNodeId": 1,
    "libraryType": 1,
    "version": "Z-Wave 4.05",
    "serialApiVersion": 5,
    "appVersion": 5,
    "appRevision": 3,
    "manufacturerId": "0x0000",
    "productType": "0x0001",
    "productId": "0x0001",
    "controllerCapabilities": "0x1C",
    "signalReports": true,
    "noiseFloor": [-100, -99, -101]
  },
  "nodes": [
    {"id": 2, "name": "Living room switch", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x27", "0x72", "0x73", "0x85", "0x86"], "version": [3, 4, 5, 1, 2]},
    {"id": 3, "name": "Kitchen dimmer", "basic": 4, "generic": "0x11", "specific": 1,
     "commandClasses": ["0x26", "0x27", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 2, 0]},
    {"id": 4, "name": "Hall plug", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 0]},
    {"id": 5, "name": "Garage switch", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 0]},
    {"id": 6, "name": "Porch light", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 0], "noiseFloor": -86},
    {"id": 7, "name": "Attic fan", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x86"], "present": false},
    {"id": 8, "name": "Front door lock", "listening": false, "routing": false, "flirs": "1000ms",
     "basic": 4, "generic": "0x40", "specific": 3,
     "commandClasses": ["0x62", "0x72", "0x73", "0x80", "0x86"], "version": [3, 4, 5, 3, 1]},
    {"id": 9, "name": "Bathroom sensor", "listening": false, "routing": false,
     "basic": 4, "generic": "0x21", "specific": 1,
     "commandClasses": ["0x31", "0x80", "0x84", "0x86"],
     "reports": [{"periodMs": 60000, "offsetMs": 20000, "payload": ["0x20", "0x01", "0xFF"]}]},
    {"id": 10, "name": "Garden repeater", "basic": 4, "generic": "0x0F", "specific": 1,
     "commandClasses": ["0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 0]},
    {"id": 11, "name": "Shed switch", "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 0]},
    {"id": 12, "name": "Kitchen meter plug", "basic": 4, "generic": "0x31", "specific": 1,
     "commandClasses": ["0x25", "0x32", "0x72", "0x73", "0x86"], "version": [3, 4, 5, 1, 4],
     "reports": [{"periodMs": 30000, "offsetMs": 15000,
                  "payload": ["0x32", "0x02", "0x21", "0x44", "0x00", "0x00", "0x01", "0x2C"]}]},
    {"id": 13, "name": "Bedroom switch", "member": false, "basic": 4, "generic": "0x10", "specific": 1,
     "commandClasses": ["0x25", "0x72", "0x73", "0x86"]}
  ],
  "links": [
    {"a": 1, "b": 2, "margin": 20},
    {"a": 1, "b": 3, "margin": 20},
    {"a": 1, "b": 4, "margin": 20},
    {"a": 2, "b": 3, "margin": 18},
    {"a": 2, "b": 4, "margin": 15},
    {"a": 3, "b": 4, "margin": 15},
    {"a": 1, "b": 5, "margin": [4, 2]},
    {"a": 2, "b": 5, "margin": 3},
    {"a": 4, "b": 5, "margin": 3},
    {"a": 1, "b": 6, "margin": 15, "loss": 0.7},
    {"a": 1, "b": 7, "margin": 20},
    {"a": 3, "b": 7, "margin": 14},
    {"a": 1, "b": 8, "margin": 18},
    {"a": 2, "b": 8, "margin": 14},
    {"a": 3, "b": 8, "margin": 12},
    {"a": 1, "b": 9, "margin": 10},
    {"a": 4, "b": 9, "margin": 12},
    {"a": 1, "b": 10, "margin": 12},
    {"a": 4, "b": 10, "margin": 15},
    {"a": 10, "b": 11, "margin": 15},
    {"a": 1, "b": 12, "margin": 16},
    {"a": 2, "b": 12, "margin": 12},
    {"a": 3, "b": 12, "margin": 14},
    {"a": 1, "b": 13, "margin": 14},
    {"a": 2, "b": 13, "margin": 10}
  ]
}
)kt";

}  // namespace

// Returns the same static text on every call. It lives for the whole program, so callers need not
// copy it.
const char* CSimulator::DemoNetworkJson() { return SIM_DEMO_HOUSE_JSON; }
