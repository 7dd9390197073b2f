/*
 * Checks the helpers that turn protocol values into text, and the node table's storage rules, all
 * without a link. Name lookups fall back to an empty string or an Unknown text. Controller-role
 * and function-mask formatting write into caller buffers and are cut to fit them. Input parsing
 * and route-speed names default to 0 and Auto, and SetNodeInformation keeps three device-class
 * bytes plus at most 30 command classes for nodes 1..232.
 */
#include <gtest/gtest.h>

#include <string>

#include "network/class_names.h"
#include "network/commands.h"
#include "network/controller_role.h"
#include "network/incoming.h"
#include "network/node_table.h"

// Library types 1..7 have names and values outside that range yield an empty string. Generic
// classes missing from the table, such as 0x14, yield Unknown Device type.
TEST(ClassNames, TablesAndTheirDefaults)
{
  EXPECT_STREQ(LibraryTypeName(1), "Controller Static");
  EXPECT_STREQ(LibraryTypeName(7), "Controller Bridge");
  EXPECT_STREQ(LibraryTypeName(0), "");
  EXPECT_STREQ(LibraryTypeName(8), "");
  EXPECT_STREQ(GenericDeviceClassName(0x00), "No device");
  EXPECT_STREQ(GenericDeviceClassName(0x02), "Static Controller");
  EXPECT_STREQ(GenericDeviceClassName(0x10), "Binary Switch");
  EXPECT_STREQ(GenericDeviceClassName(0x40), "Entry Control");
  EXPECT_STREQ(GenericDeviceClassName(0xA1), "Sensor Alarm");
  EXPECT_STREQ(GenericDeviceClassName(0xFF), "Non Interoperable");
  EXPECT_STREQ(GenericDeviceClassName(0x14), "Unknown Device type");
  EXPECT_STREQ(CommandClassName(0x25), "COMMAND_CLASS_SWITCH_BINARY");
  EXPECT_STREQ(CommandClassName(0x60), "COMMAND_CLASS_MULTI_CHANNEL/COMMAND_CLASS_MULTI_INSTANCE");
  EXPECT_STREQ(CommandClassName(0x94), "COMMAND_CLASS_SIMPLE_AV_CONTROL");
  EXPECT_STREQ(CommandClassName(0x00), "Unknown Command Class");
}

// One role case: whether the module answered, its capability byte, the SUC node id, and the text
// expected.
struct RoleCase {
  const char* name;
  bool answered;
  uint8_t capabilities;
  uint8_t sucNodeId;
  const char* text;
};

class ControllerRoleTextTest : public testing::TestWithParam<RoleCase> {};

TEST_P(ControllerRoleTextTest, FormatsRoleNetworkAndFlags)
{
  const RoleCase& c = GetParam();
  char text[CONTROLLER_ROLE_TEXT_SIZE];
  FormatControllerRole(c.answered, c.capabilities, c.sucNodeId, text, sizeof text);
  EXPECT_STREQ(text, c.text);
}

// The role word comes from the capability bits; with a SUC node id set, the network kind is
// appended, and the trailing flags follow in the fixed order AllFlagsInOrder shows for 0x2A.
// Without an answer only the could-not-determine text is written.
INSTANTIATE_TEST_SUITE_P(
    Roles, ControllerRoleTextTest,
    testing::Values(
        RoleCase{"NoAnswer", false, 0x08, 1, "Controller Could not determine Controller Capabilities"},
        RoleCase{"PrimaryRealInSuc", true, 0x08, 1, "Primary Controller in a SUC network, (Real primary)"},
        RoleCase{"SisInSis", true, 0x15, 1, "SIS Controller in a SIS network"},
        RoleCase{"InclusionNoSuc", true, 0x04, 0, "Inclusion Controller"},
        RoleCase{"Suc", true, 0x10, 0, "SUC Controller"},
        RoleCase{"Secondary", true, 0x01, 0, "Secondary Controller"},
        RoleCase{"AllFlagsInOrder", true, 0x2A, 0,
                 "Primary Controller, (Real primary), (Other network), (No nodes)"}),
    [](const testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

// An 8-byte buffer holds seven characters and the terminator, so the text stops after Primary.
TEST(ControllerRoleText, SmallBufferIsCutAndTerminated)
{
  char text[8];
  FormatControllerRole(true, 0x2A, 1, text, sizeof text);
  EXPECT_STREQ(text, "Primary");
}

// Only bits 2..4 of the receive status pick the frame type, and the unlisted combination 0x14
// gives Unknown frametype.
TEST(FrameTypeText, ReceiveStatusBits)
{
  EXPECT_STREQ(FrameTypeText(0x00), "singlecast");
  EXPECT_STREQ(FrameTypeText(0x04), "broadcast");
  EXPECT_STREQ(FrameTypeText(0x08), "multicast");
  EXPECT_STREQ(FrameTypeText(0x10), "explorer");
  EXPECT_STREQ(FrameTypeText(0x14), "Unknown frametype");
  EXPECT_STREQ(FrameTypeText(0x83), "singlecast");  // bits outside 2..4 do not count
}

// Mask byte n covers function ids 8n+1..8n+8, bit k giving id 8n+k+1 printed in hex: byte 31 with
// 0x81 lists 249 and 256, shown as F9 and 100. With an 8-byte buffer only 7 characters fit.
TEST(CapabilityDump, FunctionMaskLines)
{
  char line[256];
  FormatFunctionMaskLine(0, 0xFE, line, sizeof line);
  EXPECT_STREQ(line, "fe [02,03,04,05,06,07,08]");
  FormatFunctionMaskLine(5, 0x00, line, sizeof line);
  EXPECT_STREQ(line, "00 []");
  FormatFunctionMaskLine(31, 0x81, line, sizeof line);
  EXPECT_STREQ(line, "81 [F9,100]");  // function ids 249 and 256
  FormatFunctionMaskLine(0, 0xFF, line, 8);
  EXPECT_STREQ(line, "ff [01,");  // cut, never overrun
}

// ParseInputNumber reads a leading signed number, stops at the first non-digit and gives 0 when
// there is none. RouteSpeedText names 1..3 and gives Auto for anything else.
TEST(LwrInput, NumbersSpeedsAndFunctionSupport)
{
  EXPECT_EQ(ParseInputNumber("5"), 5);
  EXPECT_EQ(ParseInputNumber(""), 0);
  EXPECT_EQ(ParseInputNumber("abc"), 0);
  EXPECT_EQ(ParseInputNumber("-3"), -3);
  EXPECT_EQ(ParseInputNumber("12x"), 12);
  EXPECT_STREQ(RouteSpeedText(1), "9.6k");
  EXPECT_STREQ(RouteSpeedText(2), "40k");
  EXPECT_STREQ(RouteSpeedText(3), "100k");
  EXPECT_STREQ(RouteSpeedText(0), "Auto");
  EXPECT_STREQ(RouteSpeedText(9), "Auto");

  // Function bits start at byte 8 of the capability block, id using bit (id-1)%8 of byte
  // 8+(id-1)/8, so id 0x61 is bit 0 of byte 20. Id 0 reports unsupported.
  uint8_t capabilities[MODULE_CAPABILITIES_LENGTH] = {};
  capabilities[8 + 0x60 / 8] = 0x01;  // function 0x61
  EXPECT_TRUE(CapabilitiesSupportFunction(capabilities, 0x61));
  EXPECT_FALSE(CapabilitiesSupportFunction(capabilities, 0x62));
  EXPECT_FALSE(CapabilitiesSupportFunction(capabilities, 0));
}

// New data replaces the whole class list, shorter data zeroing the rest, while data too short for
// the device class leaves the record unchanged.
TEST(NodeTableRecords, NodeInformationStoresClassesAndBounds)
{
  CNodeTable table;
  const uint8_t first[] = {0x04, 0x10, 0x01, 0x25, 0x27, 0x86};
  ASSERT_TRUE(table.SetNodeInformation(9, first, sizeof first));
  NodeRecord record = table.Get(9);
  EXPECT_EQ(record.deviceClass[0], 0x04);
  EXPECT_EQ(record.deviceClass[1], 0x10);
  EXPECT_EQ(record.deviceClass[2], 0x01);
  EXPECT_EQ(record.commandClasses[0], 0x25);
  EXPECT_EQ(record.commandClasses[2], 0x86);
  EXPECT_EQ(record.commandClasses[3], 0x00);

  const uint8_t shorter[] = {0x04, 0x10, 0x01, 0x20};  // replaces the whole list
  ASSERT_TRUE(table.SetNodeInformation(9, shorter, sizeof shorter));
  record = table.Get(9);
  EXPECT_EQ(record.commandClasses[0], 0x20);
  EXPECT_EQ(record.commandClasses[1], 0x00);

  const uint8_t tooShort[] = {0x04, 0x11};
  EXPECT_FALSE(table.SetNodeInformation(9, tooShort, sizeof tooShort));
  EXPECT_EQ(table.Get(9).deviceClass[1], 0x10);

  // 43 bytes give 40 classes, of which 30 are kept; byte i holds i+1, so class index 29, at byte
  // 32, holds 33.
  uint8_t many[3 + 40];
  for (unsigned i = 0; i < sizeof many; ++i) many[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(table.SetNodeInformation(232, many, sizeof many));
  record = table.Get(232);
  EXPECT_EQ(record.commandClasses[29], 33);  // the first 30 classes are kept

  // Ids 0 and 233 are refused, and Get on 233 returns a zeroed record.
  EXPECT_FALSE(table.SetNodeInformation(0, first, sizeof first));
  EXPECT_FALSE(table.SetNodeInformation(233, first, sizeof first));
  EXPECT_EQ(table.Get(233).capability, 0);
}
