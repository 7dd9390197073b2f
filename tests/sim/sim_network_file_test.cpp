// Network files: what a malformed one is told, the shipped examples.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim_network.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_host.h"

namespace {

// A network text that must fail to load, and the expected start of its message after the file
// name.
struct BadFileCase {
  const char* name;
  std::string json;
  const char* error;  // expected text after "bad.json: "
};

// gtest uses PrintTo to show a parameter. Printing only the name keeps failure output short for
// the nested cases, which hold about 200000 brackets.
void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// {"controller":{},"nodes":[{"id":[[...]]}]} with the whole file nested `levels` deep.
std::string NestedNodeId(size_t levels)
{
  // levels must be at least 3, or the subtraction wraps around size_t. For example, levels 5 gives
  // 2 arrays: {"controller":{},"nodes":[{"id":[[]]}]}, which is five levels deep counting the root
  // object, the nodes array and the node object.
  const size_t arrays = levels - 3;  // the root, "nodes" and the node object
  return R"({"controller":{},"nodes":[{"id":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
}

class SimBadNetworkFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(SimBadNetworkFile, IsRefusedNamingFieldAndProblemAndNothingStarts)
{
  const BadFileCase& c = GetParam();
  CSimulator sim;
  SimLoadResult r = sim.LoadNetworkText(c.json, "bad.json");
  EXPECT_FALSE(r.ok);
  // rfind at 0 checks that the error starts with the expected text; the rest of the message is not
  // compared.
  EXPECT_EQ(r.error.rfind(std::string("bad.json: ") + c.error, 0), 0u) << r.error;
  // A failed load leaves no network, so StartPty returns an empty string and LastError says why.
  EXPECT_EQ(sim.StartPty(), "");
  EXPECT_EQ(sim.LastError(), "no network loaded");
  EXPECT_FALSE(sim.Running());
}

// Controller object spliced into many cases by string literal concatenation; it is undefined right
// after the list.
#define CTRL R"("controller": {"nodeId": 1})"
// Messages name the field path, e.g. nodes[0].commandClasses[1]. The two too-deep cases both fail
// at byte 93: the text before the id's brackets is 32 bytes, and the 62nd bracket there, at
// zero-based byte 93, makes level 65, one past the limit of 64. NestedToTheLimit parses and then
// fails on the id's type. In BracketsInTextDoNotCount, 100 brackets inside a string do not count
// toward depth, so reading goes on to the unknown top-level field x. NumberOverflow shows that a
// number too large to hold is reported as syntax.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimBadNetworkFile,
    ::testing::Values(
        BadFileCase{"Syntax", "{", "(syntax): "},
        BadFileCase{"NumberOverflow", R"({"node":666666666666666666E6666666666666666})", "(syntax): "},
        BadFileCase{"NoController", R"({"nodes": []})", "controller: missing"},
        BadFileCase{"NodeIdZero", "{" CTRL R"(, "nodes": [{"id": 0}]})", "nodes[0].id: 0 is outside 1..232"},
        BadFileCase{"NodeIdMissing", "{" CTRL R"(, "nodes": [{"name": "x"}]})", "nodes[0].id: missing"},
        BadFileCase{"LongRangeNodeWithoutLongRangeController", "{" CTRL R"(, "nodes": [{"id": 256}]})",
                    "nodes[0].id: a Long Range node needs a Long Range controller (controller.longRange)"},
        BadFileCase{"LongRangeNodeLinked",
                    R"({"controller": {"longRange": true}, "nodes": [{"id": 2}, {"id": 300}],
                        "links": [{"a": 2, "b": 300}]})",
                    "links[0].b: node 300 is a Long Range node: its only link is to the controller"},
        BadFileCase{"LongRangeNodeRouting",
                    R"({"controller": {"longRange": true}, "nodes": [{"id": 256, "routing": true}]})",
                    "nodes[0].routing: unknown field"},
        BadFileCase{"NodeIdBeyond4000", "{" CTRL R"(, "nodes": [{"id": 4001}]})",
                    "nodes[0].id: 4001 is outside 1..232"},
        BadFileCase{"NodeIdTypeNot8Or16", R"({"controller": {"nodeIdType": 12}})",
                    "controller.nodeIdType: expected 8 or 16"},
        BadFileCase{"UnknownRegion", R"({"controller": {"region": "MARS"}})",
                    "controller.region: expected a region name"},
        BadFileCase{"Duplicate", "{" CTRL R"(, "nodes": [{"id": 2}, {"id": 2}]})",
                    "nodes[1].id: node 2 is described twice"},
        BadFileCase{"ControllerTwice", "{" CTRL R"(, "nodes": [{"id": 1}]})",
                    "nodes[0].id: node 1 is described twice (it is the controller)"},
        BadFileCase{"UnknownField", "{" CTRL R"(, "nodes": [{"id": 2, "colour": 1}]})",
                    "nodes[0].colour: unknown field"},
        BadFileCase{"BadByteText", "{" CTRL R"(, "nodes": [{"id": 2, "generic": "0xZZ"}]})",
                    "nodes[0].generic: expected a number, got \"0xZZ\""},
        BadFileCase{"ByteTooBig", "{" CTRL R"(, "nodes": [{"id": 2, "commandClasses": [37, 300]}]})",
                    "nodes[0].commandClasses[1]: 300 is outside 0..255"},
        BadFileCase{"FlirsListening", "{" CTRL R"(, "nodes": [{"id": 2, "flirs": true}]})",
                    "nodes[0].flirs: a FLiRS node is not always listening"},
        BadFileCase{"LinkUnknownNode", "{" CTRL R"(, "links": [{"a": 1, "b": 9}]})",
                    "links[0].b: node 9 is not described"},
        BadFileCase{"LinkLoss", "{" CTRL R"(, "nodes": [{"id": 2}], "links": [{"a": 1, "b": 2, "loss": 1.5}]})",
                    "links[0].loss: 1.5 is outside 0..1"},
        BadFileCase{"LinkMarginThreeWays",
                    "{" CTRL R"(, "nodes": [{"id": 2}], "links": [{"a": 1, "b": 2, "margin": [1, 2, 3]}]})",
                    "links[0].margin: expected a number or [a->b, b->a], got [1,2,3]"},
        BadFileCase{"LinkMarginBackOutOfRange",
                    "{" CTRL R"(, "nodes": [{"id": 2}], "links": [{"a": 1, "b": 2, "margin": [10, 200]}]})",
                    "links[0].margin[1]: 200 is outside -50..100"},
        BadFileCase{"LinkTwice", "{" CTRL R"(, "nodes": [{"id": 2}], "links": [{"a": 1, "b": 2}, {"a": 2, "b": 1}]})",
                    "links[1]: link 1-2 is described twice"},
        BadFileCase{"HomeId", R"({"controller": {"homeId": "C0FFEE"}})", "controller.homeId: expected 8 hex digits"},
        BadFileCase{"VersionText", R"({"controller": {"version": "Z-Wave 4.05 beta"}})",
                    "controller.version: longer than 11 characters"},
        BadFileCase{"SucUnknown", R"({"controller": {"sucNodeId": 5}})",
                    "controller.sucNodeId: node 5 is not described"},
        BadFileCase{"ReportPayload", "{" CTRL R"(, "nodes": [{"id": 2, "reports": [{"periodMs": 1000}]}]})",
                    "nodes[0].reports[0].payload: missing"},
        // Deep enough to exhaust the stack of a recursive reader or printer.
        BadFileCase{"NestedFarTooDeep", NestedNodeId(100000), "(syntax): nested deeper than 64 levels at byte 93"},
        BadFileCase{"NestedOneTooDeep", NestedNodeId(SIM_NETWORK_MAX_DEPTH + 1),
                    "(syntax): nested deeper than 64 levels at byte 93"},
        BadFileCase{"NestedToTheLimit", NestedNodeId(SIM_NETWORK_MAX_DEPTH), "nodes[0].id: expected a number"},
        BadFileCase{"BracketsInTextDoNotCount",
                    "{" CTRL R"(, "nodes": [{"id": 2, "name": ")" + std::string(100, '[') + R"(\"{"}], "x": 1})",
                    "(top level).x: unknown field"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef CTRL

TEST(SimNetworkFile, MissingFileIsNamed)
{
  CSimulator sim;
  // The message uses the path as given, with (file) in place of a field path.
  SimLoadResult r = sim.LoadNetworkFile("/nonexistent/nofile.json");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "/nonexistent/nofile.json: (file): cannot be opened");
}

TEST(SimNetworkFile, BuiltInDemoIsTheShippedDemoHouse)
{
  // The compiled-in demo must equal the shipped demo-house.json exactly, so editing one without
  // the other fails here.
  EXPECT_EQ(std::string(CSimulator::DemoNetworkJson()), SimReadNetwork("demo-house.json"));
}

TEST(SimNetworkFile, GridReachesEveryListeningNodeWithinFourRepeaters)
{
  SimNetwork net;
  std::string error;
  // Parsed on its own first to get the node list; the host below loads the same text to run the
  // exchanges.
  ASSERT_TRUE(SimParseNetwork(SimReadNetwork("grid-232.json"), "grid-232.json", net, error)) << error;
  ASSERT_EQ(net.nodes.size(), 232u);
  SimTestHost host(SimReadNetwork("grid-232.json"));
  int listening = 0;
  for (const auto& [id, node] : net.nodes) {
    // Skips the controller and every node for which Reachable returns false; only the rest are
    // counted and asked.
    if (node.controller || !node.Reachable()) continue;
    ++listening;
    // Sends function 0x13 with the node id first in the payload. Exactly one request-type reply
    // must come back.
    auto ev = host.Exchange(0x13, {id, 1, 0x00, 0x25, 0x01}, 0);
    auto done = SimTestHost::Frames(ev, 0x13, FRAME_TYPE_REQ);
    ASSERT_EQ(done.size(), 1u);
    // The reply must hold 0x00 at the checked position; on failure the node id is printed.
    EXPECT_EQ(done[0].P(1), 0x00) << "node " << int(id);
  }
  // Guards against the loop passing with nothing tried: more than 200 of the 232 nodes must have
  // been asked.
  EXPECT_GT(listening, 200);
}

}  // namespace
